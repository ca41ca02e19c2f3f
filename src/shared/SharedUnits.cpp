/*
 * Holds the shared units' global state: the bound-function table and library handles, the locale
 * list built from LocaleTable with an object kept beside it, and a nesting counter for scopes.
 * Start-up builds the list and binds the lock API; shutdown releases the handles and then the
 * list.
 */
#include "shared/SharedUnits.h"

#include <dlfcn.h>

namespace papyra::shared {

std::array<BoundFunction, kBoundFunctionCount> BoundFunctionTable{};
std::array<ModuleHandle, kBoundLibraryCount> BoundLibraryHandles{};
ModuleHandle FurtherModuleHandle = nullptr;

namespace {

std::unique_ptr<LocaleList> sLocaleList;
std::shared_ptr<void> sLocaleListObject;
int sScopeDepth = 0;

void releaseModule(ModuleHandle& handle)
{
    if (!handle)
        return;
    dlclose(handle);
    // Clearing the handle lets a later release run without closing it twice.
    handle = nullptr;
}

void buildLocaleList()
{
    sLocaleListObject.reset();
    sLocaleList = std::make_unique<LocaleList>(LocaleTable);
}

void freeLocaleList()
{
    sLocaleListObject.reset();
    sLocaleList.reset();
}

} // namespace

void FreeBoundLibraries()
{
    BoundFunctionTable.fill(nullptr);
    for (ModuleHandle& handle : BoundLibraryHandles)
        releaseModule(handle);
}

const LocaleList* localeList()
{
    return sLocaleList.get();
}

std::shared_ptr<void>& localeListObject()
{
    return sLocaleListObject;
}

void StartSharedUnits(const KernelModuleLookup& kernelModule)
{
    buildLocaleList();
    BindSrwLockApi(kernelModule);
}

// The lock functions keep their binding past shutdown.
void StopSharedUnits()
{
    FreeBoundLibraries();
    releaseModule(FurtherModuleHandle);
    freeLocaleList();
}

SharedUnitsScope::SharedUnitsScope(const KernelModuleLookup& kernelModule)
{
    // Example: nested scopes move the depth from 0 to 1, which starts the units, then from 1 to 2;
    // only the destructor that brings it back to 0 stops them.
    if (sScopeDepth++ == 0)
        StartSharedUnits(kernelModule);
}

SharedUnitsScope::~SharedUnitsScope()
{
    if (--sScopeDepth == 0)
        StopSharedUnits();
}

} // namespace papyra::shared
