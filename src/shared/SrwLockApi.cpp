#include "shared/SrwLockApi.h"

#include <atomic>

#include "shared/TSrwFallbackLock.h"

namespace papyra::shared {

namespace {

constexpr TSrwLockApi kFallbacks{
    SrwFallbackAcquireExclusive, SrwFallbackTryAcquireExclusive, SrwFallbackReleaseExclusive,
    SrwFallbackAcquireShared, SrwFallbackTryAcquireShared, SrwFallbackReleaseShared,
};

// Two threads may meet an empty word at once: one object wins, the other is dropped.
TSrwFallbackLock& lockObjectOf(SrwLockWord* lock)
{
    std::atomic_ref<SrwLockWord> word(*lock);
    SrwLockWord current = word.load(std::memory_order_acquire);
    if (current)
        return *static_cast<TSrwFallbackLock*>(current);
    auto* created = new TSrwFallbackLock;
    if (word.compare_exchange_strong(current, created, std::memory_order_acq_rel))
        return *created;
    delete created;
    return *static_cast<TSrwFallbackLock*>(current);
}

template<typename Proc>
void bindExport(Proc& slot, const ModuleProcResolver& resolve, const char* name)
{
    if (void* address = resolve(name))
        slot = reinterpret_cast<Proc>(address);
}

} // namespace

TSrwLockApi SrwLockApi = kFallbacks;

void BindSrwLockApi(const KernelModuleLookup& kernelModule)
{
    SrwLockApi = kFallbacks;
    if (!kernelModule)
        return;
    const std::optional<ModuleProcResolver> resolve = kernelModule();
    if (!resolve || !*resolve)
        return;
    bindExport(SrwLockApi.AcquireSRWLockExclusive, *resolve, "AcquireSRWLockExclusive");
    bindExport(SrwLockApi.TryAcquireSRWLockExclusive, *resolve, "TryAcquireSRWLockExclusive");
    bindExport(SrwLockApi.ReleaseSRWLockExclusive, *resolve, "ReleaseSRWLockExclusive");
    bindExport(SrwLockApi.AcquireSRWLockShared, *resolve, "AcquireSRWLockShared");
    bindExport(SrwLockApi.TryAcquireSRWLockShared, *resolve, "TryAcquireSRWLockShared");
    bindExport(SrwLockApi.ReleaseSRWLockShared, *resolve, "ReleaseSRWLockShared");
}

void SrwFallbackAcquireExclusive(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    object.BeginWrite();
    object.setWriterThreadId(TSrwFallbackLock::currentThreadId());
}

// The recorded ids answer most tries at once; the synchroniser's own try covers the moments
// they do not show (a second reader still inside after the last one recorded has left, a
// writer that has not yet recorded itself), so a try never waits.
bool SrwFallbackTryAcquireExclusive(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    if (object.writerThreadId() != 0 || object.readerThreadId() != 0)
        return false;
    if (!object.TryBeginWrite())
        return false;
    object.setWriterThreadId(TSrwFallbackLock::currentThreadId());
    return true;
}

// The id is cleared while write access is still held, so it cannot wipe out the id of the
// next writer.
void SrwFallbackReleaseExclusive(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    object.setWriterThreadId(0);
    object.EndWrite();
}

void SrwFallbackAcquireShared(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    object.BeginRead();
    object.setReaderThreadId(TSrwFallbackLock::currentThreadId());
}

bool SrwFallbackTryAcquireShared(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    if (object.writerThreadId() != 0)
        return false;
    if (!object.TryBeginRead())
        return false;
    object.setReaderThreadId(TSrwFallbackLock::currentThreadId());
    return true;
}

void SrwFallbackReleaseShared(SrwLockWord* lock)
{
    TSrwFallbackLock& object = lockObjectOf(lock);
    object.setReaderThreadId(0);
    object.EndRead();
}

void SrwFallbackFreeLock(SrwLockWord* lock)
{
    delete static_cast<TSrwFallbackLock*>(*lock);
    *lock = nullptr;
}

} // namespace papyra::shared
