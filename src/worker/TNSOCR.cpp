/*
 * Wraps an OCR engine library that m_library loads from the given file. The constructor looks up
 * each entry point by name once. Every method then forwards its arguments to the matching pointer
 * through callBound, passing reference out-parameters as addresses and strings through utf16. It
 * returns the library's status code unchanged, or NSOCR_ERROR_DLLNOTLOADED when the pointer is
 * null.
 */
#include "worker/TNSOCR.h"

namespace papyra::worker {

using platform::utf16;

namespace {

// Calls fn when the entry point is bound; the missing-library result otherwise.
template <typename Fn, typename... Args>
int32_t callBound(Fn* fn, Args&&... args)
{
    // A null entry point is never called, so a library missing some exports still gives an object
    // whose other methods work.
    if (!fn)
        return static_cast<int32_t>(NSOCR_ERROR_DLLNOTLOADED);
    return fn(std::forward<Args>(args)...);
}

} // namespace

TNSOCR::TNSOCR(const QString& DllFileName)
    : m_library(DllFileName)
{
    bindEntryPoints();
}

TNSOCR::~TNSOCR() = default;

// A missing entry point stays null: its operation then answers
// NSOCR_ERROR_DLLNOTLOADED.
void TNSOCR::bindEntryPoints()
{
    // With auto*&, one lambda serves each member's own function-pointer type.
    const auto bind = [this](auto*& target, const char* name) { m_library.bind(target, name); };
    bind(m_Engine_InitializeAdvanced, "Engine_InitializeAdvanced");
    bind(m_Engine_Uninitialize, "Engine_Uninitialize");
    bind(m_Svr_Create, "Svr_Create");
    bind(m_Svr_NewDocument, "Svr_NewDocument");
    bind(m_Cfg_SetOption, "Cfg_SetOption");
    bind(m_Svr_SetDocumentInfo, "Svr_SetDocumentInfo");
    bind(m_Img_LoadFile, "Img_LoadFile");
    bind(m_Ocr_ProcessPages, "Ocr_ProcessPages");
    bind(m_Svr_SaveToFile, "Svr_SaveToFile");
    bind(m_Img_Destroy, "Img_Destroy");
    bind(m_Svr_Destroy, "Svr_Destroy");
}

int32_t TNSOCR::Engine_InitializeAdvanced(NSOCR_HANDLE& CfgObj, NSOCR_HANDLE& OcrObj, NSOCR_HANDLE& ImgObj)
{
    // Passing addresses lets the library write the three handles straight into the caller's
    // variables.
    return callBound(m_Engine_InitializeAdvanced, &CfgObj, &OcrObj, &ImgObj);
}

int32_t TNSOCR::Engine_Uninitialize()
{
    return callBound(m_Engine_Uninitialize);
}

int32_t TNSOCR::Svr_Create(NSOCR_HANDLE CfgObj, int32_t Format, NSOCR_HANDLE& SvrObj)
{
    // SvrObj is likewise an out-parameter filled through its address.
    return callBound(m_Svr_Create, CfgObj, Format, &SvrObj);
}

int32_t TNSOCR::Svr_NewDocument(NSOCR_HANDLE SvrObj)
{
    return callBound(m_Svr_NewDocument, SvrObj);
}

int32_t TNSOCR::Cfg_SetOption(NSOCR_HANDLE CfgObj, int32_t BlockType, const QString& OptionPath,
                              const QString& OptionValue)
{
    return callBound(m_Cfg_SetOption, CfgObj, BlockType, utf16(OptionPath), utf16(OptionValue));
}

int32_t TNSOCR::Svr_SetDocumentInfo(NSOCR_HANDLE SvrObj, int32_t InfoID, const QString& InfoStr)
{
    return callBound(m_Svr_SetDocumentInfo, SvrObj, InfoID, utf16(InfoStr));
}

int32_t TNSOCR::Img_LoadFile(NSOCR_HANDLE ImgObj, const QString& FileName)
{
    return callBound(m_Img_LoadFile, ImgObj, utf16(FileName));
}

int32_t TNSOCR::Ocr_ProcessPages(NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj, int32_t PageIndexStart,
                                 int32_t PageIndexEnd, int32_t OcrObjCnt, int32_t Flags)
{
    // Nothing is range-checked here; the page indexes, count and flags go through unchanged.
    return callBound(m_Ocr_ProcessPages, ImgObj, SvrObj, PageIndexStart, PageIndexEnd, OcrObjCnt, Flags);
}

int32_t TNSOCR::Svr_SaveToFile(NSOCR_HANDLE SvrObj, const QString& FileName)
{
    return callBound(m_Svr_SaveToFile, SvrObj, utf16(FileName));
}

int32_t TNSOCR::Img_Destroy(NSOCR_HANDLE ImgObj)
{
    return callBound(m_Img_Destroy, ImgObj);
}

int32_t TNSOCR::Svr_Destroy(NSOCR_HANDLE SvrObj)
{
    return callBound(m_Svr_Destroy, SvrObj);
}

} // namespace papyra::worker
