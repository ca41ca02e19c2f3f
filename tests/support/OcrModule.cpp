/*
 * Loads bin/NSOCR.so from the application directory once and resolves eleven engine entry points
 * by name into an OcrModule. instance keeps the result in a function-local static, so the load
 * runs on the first call and every later call shares it. isComplete lets the caller find out
 * whether every pointer was resolved.
 */
#include "OcrModule.h"

namespace papyra::testing {

namespace {

OcrModule load()
{
    // Never unloaded: the engine's threads and Tesseract's globals live in it.
    const auto* library = new papyra::platform::ModuleLibrary(QStringLiteral(PAPYRA_APP_DIR "/bin/NSOCR.so"));
    OcrModule module;
    library->bind(module.Engine_InitializeAdvanced, "Engine_InitializeAdvanced");
    library->bind(module.Engine_Uninitialize, "Engine_Uninitialize");
    library->bind(module.Svr_Create, "Svr_Create");
    library->bind(module.Svr_NewDocument, "Svr_NewDocument");
    library->bind(module.Cfg_SetOption, "Cfg_SetOption");
    library->bind(module.Svr_SetDocumentInfo, "Svr_SetDocumentInfo");
    library->bind(module.Img_LoadFile, "Img_LoadFile");
    library->bind(module.Ocr_ProcessPages, "Ocr_ProcessPages");
    library->bind(module.Svr_SaveToFile, "Svr_SaveToFile");
    library->bind(module.Img_Destroy, "Img_Destroy");
    library->bind(module.Svr_Destroy, "Svr_Destroy");
    return module;
}

} // namespace

const OcrModule& OcrModule::instance()
{
    // A function-local static is initialised exactly once, even when several threads call instance
    // at the same time.
    static const OcrModule module = load();
    return module;
}

bool OcrModule::isComplete() const
{
    // False if any one of the eleven binds left its pointer null.
    return Engine_InitializeAdvanced && Engine_Uninitialize && Svr_Create && Svr_NewDocument && Cfg_SetOption
        && Svr_SetDocumentInfo && Img_LoadFile && Ocr_ProcessPages && Svr_SaveToFile && Img_Destroy && Svr_Destroy;
}

} // namespace papyra::testing
