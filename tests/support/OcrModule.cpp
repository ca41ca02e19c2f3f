#include "OcrModule.h"

#include <dlfcn.h>

namespace papyra::testing {

namespace {

template <typename F>
void bind(void* library, F& function, const char* name)
{
    function = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

OcrModule load()
{
    OcrModule module;
    void* library = dlopen(PAPYRA_APP_DIR "/bin/NSOCR.so", RTLD_NOW | RTLD_LOCAL);
    bind(library, module.Engine_InitializeAdvanced, "Engine_InitializeAdvanced");
    bind(library, module.Engine_Uninitialize, "Engine_Uninitialize");
    bind(library, module.Svr_Create, "Svr_Create");
    bind(library, module.Svr_NewDocument, "Svr_NewDocument");
    bind(library, module.Cfg_SetOption, "Cfg_SetOption");
    bind(library, module.Svr_SetDocumentInfo, "Svr_SetDocumentInfo");
    bind(library, module.Img_LoadFile, "Img_LoadFile");
    bind(library, module.Ocr_ProcessPages, "Ocr_ProcessPages");
    bind(library, module.Svr_SaveToFile, "Svr_SaveToFile");
    bind(library, module.Img_Destroy, "Img_Destroy");
    bind(library, module.Svr_Destroy, "Svr_Destroy");
    return module;
}

} // namespace

const OcrModule& OcrModule::instance()
{
    static const OcrModule module = load();
    return module;
}

bool OcrModule::isComplete() const
{
    return Engine_InitializeAdvanced && Engine_Uninitialize && Svr_Create && Svr_NewDocument && Cfg_SetOption
        && Svr_SetDocumentInfo && Img_LoadFile && Ocr_ProcessPages && Svr_SaveToFile && Img_Destroy && Svr_Destroy;
}

} // namespace papyra::testing
