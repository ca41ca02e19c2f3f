// The exported entry points: each forwards to the engine and turns anything
// thrown into an error result, since no exception may cross into the caller.

#include "ocr/NSOCRApi.h"

#include <exception>
#include <new>

#include "Engine.h"
#include "common/Utf8Text.h"

using papyra::ocr::Engine;
using papyra::engines::utf16ToUtf8;

namespace {

// Runs one engine call and returns its result unchanged; anything thrown becomes a result code, so
// the caller always gets an integer. Out of memory is reported as NSOCR_ERROR_OCRFAILED whatever
// onFailure says. Any other throw yields onFailure, which is NSOCR_ERROR_INVALIDPARAMETER unless
// the entry point names another.
template <typename Call>
int32_t guarded(Call call, int32_t onFailure = NSOCR_ERROR_INVALIDPARAMETER)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return NSOCR_ERROR_OCRFAILED;
    } catch (...) {
        return onFailure;
    }
}

} // namespace

// Default visibility keeps each entry point in the module's dynamic symbol table under its plain C
// name, so a loader can look it up by name.
#define NSOCR_EXPORT extern "C" __attribute__((visibility("default")))

NSOCR_EXPORT int32_t Engine_InitializeAdvanced(NSOCR_HANDLE* CfgObj, NSOCR_HANDLE* OcrObj, NSOCR_HANDLE* ImgObj)
{
    // A throw during initialisation reads as NSOCR_ERROR_INITFAILED rather than as a bad
    // parameter.
    return guarded([&] { return Engine::instance().initialize(CfgObj, OcrObj, ImgObj); }, NSOCR_ERROR_INITFAILED);
}

NSOCR_EXPORT int32_t Engine_Uninitialize(void)
{
    return guarded([] { return Engine::instance().uninitialize(); });
}

NSOCR_EXPORT int32_t Svr_Create(NSOCR_HANDLE CfgObj, int32_t Format, NSOCR_HANDLE* SvrObj)
{
    return guarded([&] { return Engine::instance().createSaver(CfgObj, Format, SvrObj); });
}

NSOCR_EXPORT int32_t Svr_NewDocument(NSOCR_HANDLE SvrObj)
{
    return guarded([&] { return Engine::instance().newDocument(SvrObj); });
}

NSOCR_EXPORT int32_t Cfg_SetOption(NSOCR_HANDLE CfgObj, int32_t, const char16_t* OptionPath,
                                   const char16_t* OptionValue)
{
    // The UTF-16 texts are converted inside the lambda, so a failing conversion is caught as well.
    // The block type argument is accepted and not used.
    return guarded([&] {
        return Engine::instance().setOption(CfgObj, utf16ToUtf8(OptionPath), utf16ToUtf8(OptionValue));
    });
}

NSOCR_EXPORT int32_t Svr_SetDocumentInfo(NSOCR_HANDLE SvrObj, int32_t InfoID, const char16_t* InfoStr)
{
    return guarded([&] { return Engine::instance().setDocumentInfo(SvrObj, InfoID, utf16ToUtf8(InfoStr)); });
}

NSOCR_EXPORT int32_t Img_LoadFile(NSOCR_HANDLE ImgObj, const char16_t* FileName)
{
    // Any throw while loading, including one from converting the file name, reports
    // NSOCR_ERROR_CANNOTLOADIMAGE.
    return guarded([&] { return Engine::instance().loadImage(ImgObj, utf16ToUtf8(FileName)); },
                   NSOCR_ERROR_CANNOTLOADIMAGE);
}

NSOCR_EXPORT int32_t Ocr_ProcessPages(NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj, int32_t PageIndexStart,
                                      int32_t PageIndexEnd, int32_t OcrObjCnt, int32_t Flags)
{
    // Flags pass through unchanged, so starting and the state, progress and cancel queries all use
    // this one entry point. A throw in any of them reports NSOCR_ERROR_OCRFAILED.
    return guarded(
        [&] {
            return Engine::instance().processPages(ImgObj, SvrObj, PageIndexStart, PageIndexEnd, OcrObjCnt, Flags);
        },
        NSOCR_ERROR_OCRFAILED);
}

NSOCR_EXPORT int32_t Svr_SaveToFile(NSOCR_HANDLE SvrObj, const char16_t* FileName)
{
    // A throw while saving reports NSOCR_ERROR_CANNOTSAVE.
    return guarded([&] { return Engine::instance().saveToFile(SvrObj, utf16ToUtf8(FileName)); },
                   NSOCR_ERROR_CANNOTSAVE);
}

NSOCR_EXPORT int32_t Img_Destroy(NSOCR_HANDLE ImgObj)
{
    return guarded([&] { return Engine::instance().destroyImage(ImgObj); });
}

NSOCR_EXPORT int32_t Svr_Destroy(NSOCR_HANDLE SvrObj)
{
    return guarded([&] { return Engine::instance().destroySaver(SvrObj); });
}
