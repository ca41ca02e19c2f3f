#include "platform/ModuleLibrary.h"

#include <dlfcn.h>

#include <QFile>

namespace papyra::platform {

ModuleLibrary::ModuleLibrary(const QString& path)
{
    if (path.isEmpty())
        return;
    // Always a path: a bare name would make dlopen search the library path.
    // RTLD_LOCAL keeps the engine's own libraries out of the program's symbol space.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

ModuleLibrary::~ModuleLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void* ModuleLibrary::symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

} // namespace papyra::platform
