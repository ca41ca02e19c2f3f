#pragma once

#include <QString>

#include "ocr/NSOCRApi.h"
#include "platform/ModuleLibrary.h"

namespace papyra::testing {

// The built bin/NSOCR.so, loaded and bound by name as the worker does.
struct OcrModule
{
    decltype(&::Engine_InitializeAdvanced) Engine_InitializeAdvanced = nullptr;
    decltype(&::Engine_Uninitialize) Engine_Uninitialize = nullptr;
    decltype(&::Svr_Create) Svr_Create = nullptr;
    decltype(&::Svr_NewDocument) Svr_NewDocument = nullptr;
    decltype(&::Cfg_SetOption) Cfg_SetOption = nullptr;
    decltype(&::Svr_SetDocumentInfo) Svr_SetDocumentInfo = nullptr;
    decltype(&::Img_LoadFile) Img_LoadFile = nullptr;
    decltype(&::Ocr_ProcessPages) Ocr_ProcessPages = nullptr;
    decltype(&::Svr_SaveToFile) Svr_SaveToFile = nullptr;
    decltype(&::Img_Destroy) Img_Destroy = nullptr;
    decltype(&::Svr_Destroy) Svr_Destroy = nullptr;

    // Loaded once per process and never unloaded: the engine's threads and
    // Tesseract's globals live in it.
    static const OcrModule& instance();
    bool isComplete() const;
};

using papyra::platform::utf16;

inline bool isError(int32_t result)
{
    return result > NSOCR_ERROR_FIRST;
}

} // namespace papyra::testing
