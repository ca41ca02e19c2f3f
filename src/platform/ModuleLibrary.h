#pragma once

#include <QString>

namespace papyra::platform {

// An engine module loaded by its full path and kept apart from the program's
// own symbols; unloaded with the object, so free it only after the module's
// last call. Whether a failed load or a missing entry point is an error is
// the interface class's to decide.
class ModuleLibrary {
public:
    // An empty path loads nothing.
    explicit ModuleLibrary(const QString& path);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }

    // Binds target to the entry point of that name; false, and target null,
    // when nothing is loaded or the module has no such entry point.
    template <typename Fn>
    bool bind(Fn*& target, const char* name) const
    {
        target = reinterpret_cast<Fn*>(symbol(name));
        return target != nullptr;
    }

private:
    void* symbol(const char* name) const;

    void* m_handle = nullptr;
};

// A text as the modules' C interface takes it: UTF-16, valid while text lives
// unchanged.
inline const char16_t* utf16(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

} // namespace papyra::platform
