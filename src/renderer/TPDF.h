#pragma once

#include <memory>
#include <string>

#include <QString>

#include "pdf/DynaPdfApi.h"
#include "platform/ModuleLibrary.h"

namespace papyra::renderer {

// The interface class of the PDF engine module: loads the module by its full
// path, binds every entry point by name and creates one engine instance.
// A report of the engine through its error callback is raised, after the call
// that made it has returned, by the procedure given to SetOnErrorProc.
// Lives on one thread; throws papyra::platform::Exception.
class TPDF {
public:
    // Fails with "Error: Cannot find <file name>" when the module cannot be
    // loaded, "Error loading function: \"<name>\"" for a missing entry point.
    explicit TPDF(const QString& LibName);
    ~TPDF();
    TPDF(const TPDF&) = delete;
    TPDF& operator=(const TPDF&) = delete;

    void SetOnErrorProc(const void* Data, TErrorProc ErrProc);
    // AbortProc runs on the thread inside the engine call.
    int SetAbortProc(const void* Data, TAbortProc AbortProc);
    int SetPageTimeLimit(quint32 Milliseconds);
    int CreateNewPDF(const QString& OutPDF);
    int SetImportFlags(quint32 Flags);
    int SetImportFlags2(quint32 Flags);
    int OpenImportFile(const QString& FileName, int PwdType, const QString& Password);
    bool IsWrongPwd(int ErrCode);
    int ImportPDFFile(quint32 DestPage, double ScaleFactX, double ScaleFactY);
    int CloseImportFile();
    int FlattenForm();
    int GetPageCount();
    bool ExtractText(int PageNum, quint32 Flags, const void* Area, QString& Text);
    // Value points to the instance's copy, valid until the next call.
    int GetDocInfo(TDocumentInfo DInfo, const char16_t*& Value);
    int EditPage(int PageNum);
    double GetPageWidth();
    double GetPageHeight();
    int GetResolution();
    int ParseContent(const void* UserData, const TPDFParseInterface& Stack, quint32 Flags);
    int EndPage();
    int RenderPageToImage(quint32 PageNum, const QString& OutFile, quint32 Resolution, int Width, int Height, quint32 Flags, TPixFormat PixFmt,
                          int Filter, TImageFormat Format);
    const quint8* GetImageBuffer(quint32& BufSize);
    int FreeImageBuffer();
    int FreePDF();

private:
    struct Api;
    struct PendingError {
        bool set = false;
        int code = 0;
        std::string message;
        int type = 0;
    };

    static int onEngineError(const void* data, int code, const char* message, int type);
    void bindAll();
    void raisePending();
    template <typename Result>
    Result checked(Result result)
    {
        raisePending();
        return result;
    }

    // First, so it is unloaded last.
    papyra::platform::ModuleLibrary m_library;
    std::unique_ptr<Api> m_api;
    PdfInstance* m_pdf = nullptr;
    const void* m_errorData = nullptr;
    TErrorProc m_errorProc = nullptr;
    PendingError m_pending;
};

} // namespace papyra::renderer
