#pragma once

#include <cstdint>

#include <QString>

#include "ocr/NSOCRApi.h"
#include "platform/ModuleLibrary.h"

namespace papyra::worker {

// Interface to the OCR engine module. The constructor loads the module at once
// and binds every entry point by its own name; a module that cannot be loaded
// leaves the object unloaded. An operation whose entry point is missing, and
// every operation while nothing is loaded, returns NSOCR_ERROR_DLLNOTLOADED
// without calling anything. The module stays loaded until the object is freed,
// so free it only after Engine_Uninitialize.
// Used on one thread only.
class TNSOCR {
public:
    explicit TNSOCR(const QString& DllFileName);
    ~TNSOCR();
    TNSOCR(const TNSOCR&) = delete;
    TNSOCR& operator=(const TNSOCR&) = delete;

    bool IsDllLoaded() const { return m_library.isLoaded(); }

    int32_t Engine_InitializeAdvanced(NSOCR_HANDLE& CfgObj, NSOCR_HANDLE& OcrObj, NSOCR_HANDLE& ImgObj);
    int32_t Engine_Uninitialize();
    int32_t Svr_Create(NSOCR_HANDLE CfgObj, int32_t Format, NSOCR_HANDLE& SvrObj);
    int32_t Svr_NewDocument(NSOCR_HANDLE SvrObj);
    int32_t Cfg_SetOption(NSOCR_HANDLE CfgObj, int32_t BlockType, const QString& OptionPath, const QString& OptionValue);
    int32_t Svr_SetDocumentInfo(NSOCR_HANDLE SvrObj, int32_t InfoID, const QString& InfoStr);
    int32_t Img_LoadFile(NSOCR_HANDLE ImgObj, const QString& FileName);
    int32_t Ocr_ProcessPages(NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj, int32_t PageIndexStart, int32_t PageIndexEnd,
                             int32_t OcrObjCnt, int32_t Flags);
    int32_t Svr_SaveToFile(NSOCR_HANDLE SvrObj, const QString& FileName);
    int32_t Img_Destroy(NSOCR_HANDLE ImgObj);
    int32_t Svr_Destroy(NSOCR_HANDLE SvrObj);

private:
    void bindEntryPoints();

    platform::ModuleLibrary m_library;
    decltype(&::Engine_InitializeAdvanced) m_Engine_InitializeAdvanced = nullptr;
    decltype(&::Engine_Uninitialize) m_Engine_Uninitialize = nullptr;
    decltype(&::Svr_Create) m_Svr_Create = nullptr;
    decltype(&::Svr_NewDocument) m_Svr_NewDocument = nullptr;
    decltype(&::Cfg_SetOption) m_Cfg_SetOption = nullptr;
    decltype(&::Svr_SetDocumentInfo) m_Svr_SetDocumentInfo = nullptr;
    decltype(&::Img_LoadFile) m_Img_LoadFile = nullptr;
    decltype(&::Ocr_ProcessPages) m_Ocr_ProcessPages = nullptr;
    decltype(&::Svr_SaveToFile) m_Svr_SaveToFile = nullptr;
    decltype(&::Img_Destroy) m_Img_Destroy = nullptr;
    decltype(&::Svr_Destroy) m_Svr_Destroy = nullptr;
};

} // namespace papyra::worker
