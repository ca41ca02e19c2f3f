#pragma once

#include <functional>
#include <optional>

namespace papyra::shared {

// A slim reader/writer lock is one pointer-sized word. With the fallbacks the word holds a
// TSrwFallbackLock, created on first use; the owner of the word releases it with
// SrwFallbackFreeLock once no thread holds or waits for the lock.
using SrwLockWord = void*;

using SrwLockProc = void (*)(SrwLockWord* lock);
using SrwTryLockProc = bool (*)(SrwLockWord* lock);

struct TSrwLockApi
{
    SrwLockProc AcquireSRWLockExclusive;
    SrwTryLockProc TryAcquireSRWLockExclusive;
    SrwLockProc ReleaseSRWLockExclusive;
    SrwLockProc AcquireSRWLockShared;
    SrwTryLockProc TryAcquireSRWLockShared;
    SrwLockProc ReleaseSRWLockShared;
};

// Written by BindSrwLockApi only; holds the fallbacks until then.
extern TSrwLockApi SrwLockApi;

// Resolves an exported name of a module to its address, or nullptr when it is not exported.
using ModuleProcResolver = std::function<void*(const char* name)>;
// Gives the already loaded kernel module, if the platform has one. Never loads a module.
using KernelModuleLookup = std::function<std::optional<ModuleProcResolver>()>;

// Sets every pointer to its fallback, then lets each export of the kernel module that
// exists take the place of its fallback. An empty lookup means there is no kernel module.
void BindSrwLockApi(const KernelModuleLookup& kernelModule = {});

void SrwFallbackAcquireExclusive(SrwLockWord* lock);
bool SrwFallbackTryAcquireExclusive(SrwLockWord* lock);
void SrwFallbackReleaseExclusive(SrwLockWord* lock);
void SrwFallbackAcquireShared(SrwLockWord* lock);
bool SrwFallbackTryAcquireShared(SrwLockWord* lock);
void SrwFallbackReleaseShared(SrwLockWord* lock);

// Frees the lock object a fallback placed in the word and clears the word.
void SrwFallbackFreeLock(SrwLockWord* lock);

} // namespace papyra::shared
