#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "shared/LocaleTable.h"
#include "shared/SrwLockApi.h"

namespace papyra::shared {

using BoundFunction = void (*)();
using ModuleHandle = void*;

inline constexpr std::size_t kBoundFunctionCount = 88;
inline constexpr std::size_t kBoundLibraryCount = 4;

// Entry points and the libraries behind them that the shared units could bind on demand.
// Nothing binds them in either program; shutdown releases whatever is there all the same.
extern std::array<BoundFunction, kBoundFunctionCount> BoundFunctionTable;
extern std::array<ModuleHandle, kBoundLibraryCount> BoundLibraryHandles;
extern ModuleHandle FurtherModuleHandle;

// Clears the function table, then releases and clears every library handle that is set.
void FreeBoundLibraries();

// The locale list exists between start-up and shutdown; nullptr outside.
const LocaleList* localeList();
// The object kept beside the locale list; shutdown frees it when set.
std::shared_ptr<void>& localeListObject();

// Start-up and shutdown of the shared units, run on the main thread only.
void StartSharedUnits(const KernelModuleLookup& kernelModule = {});
void StopSharedUnits();

// Runs the start-up steps for its lifetime: the first statement of a program's main.
// Scopes may nest; only the outermost one runs the steps.
class SharedUnitsScope
{
public:
    explicit SharedUnitsScope(const KernelModuleLookup& kernelModule = {});
    ~SharedUnitsScope();

    SharedUnitsScope(const SharedUnitsScope&) = delete;
    SharedUnitsScope& operator=(const SharedUnitsScope&) = delete;
};

} // namespace papyra::shared
