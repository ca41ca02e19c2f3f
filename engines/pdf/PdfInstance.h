#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DynaPdfApi.h"
#include "PageWatch.h"
#include "TiffEncoder.h"

class PDFDoc;

// One engine instance: the imported document, the open page, the last
// rendered image and the texts handed out. Used by one thread at a time.
struct PdfInstance {
public:
    PdfInstance();
    ~PdfInstance();

    void setErrorProc(const void* data, TErrorProc proc);
    void setAbortProc(const void* data, TAbortProc proc);
    void setPageTimeLimit(uint32_t milliseconds) { m_pageTimeLimit = std::chrono::milliseconds(milliseconds); }
    void createNewPdf();
    void setImportFlags(uint32_t flags) { m_importFlags = flags; }
    void setImportFlags2(uint32_t flags) { m_importFlags2 = flags; }
    int openImportFile(const char16_t* fileName, const char16_t* password);
    int importPdfFile();
    void closeImportFile() {}
    void flattenForm() { m_flattenForms = true; }
    int pageCount() const;
    bool extractText(uint32_t pageNum, const char16_t** text, uint32_t* length);
    int docInfo(int item, const char16_t** value);
    bool editPage(int pageNum);
    double pageWidth() const;
    double pageHeight() const;
    bool parseContent(const void* userData, const TPDFParseInterface* stack);
    void endPage() { m_openPage = 0; }
    bool renderPage(uint32_t pageNum, uint32_t resolution, int pixFmt, int format);
    const uint8_t* imageBuffer(uint32_t* size) const;
    void freeImageBuffer();
    void freePdf();

    // Reports through the error callback; always returns false.
    bool fail(int code, const std::string& message);

private:
    bool checkPage(int pageNum, const char* operation);
    dynapdf::PageWatch pageWatch() const;
    // The open page as displayed, width and height in points; 0 x 0 while none is open.
    std::pair<double, double> openPageSize() const;
    bool scanImages(int pageNum, const std::function<void(const TPDFImage&)>& sink);
    bool renderRaster(int pageNum, double dpi, int pixFmt, tiffmemory::ByteBuffer& tiff);

    const void* m_errorData = nullptr;
    TErrorProc m_errorProc = nullptr;
    const void* m_abortData = nullptr;
    TAbortProc m_abortProc = nullptr;
    std::chrono::milliseconds m_pageTimeLimit{0};
    uint32_t m_importFlags = 0;
    uint32_t m_importFlags2 = 0;
    bool m_flattenForms = false;
    std::unique_ptr<PDFDoc> m_source;
    bool m_imported = false;
    int m_openPage = 0;
    std::u16string m_text;
    tiffmemory::ByteBuffer m_image;
};
