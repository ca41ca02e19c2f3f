#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace papyra::shared {

// The lock object behind the slim reader/writer fallbacks: a multi-reader/exclusive-writer
// synchroniser that also records which thread last began reading and which one writes.
//
// The two ids are hints the try-functions look at before they touch the synchroniser. They
// are relaxed atomics: on every platform we build for they compile to the same plain 32-bit
// loads and stores, but threads may read them while another writes without a data race.
class TSrwFallbackLock
{
public:
    void BeginRead() { m_sync.lock_shared(); }
    bool TryBeginRead() { return m_sync.try_lock_shared(); }
    void EndRead() { m_sync.unlock_shared(); }
    void BeginWrite() { m_sync.lock(); }
    bool TryBeginWrite() { return m_sync.try_lock(); }
    void EndWrite() { m_sync.unlock(); }

    std::uint32_t readerThreadId() const { return ReaderThreadId.load(std::memory_order_relaxed); }
    std::uint32_t writerThreadId() const { return WriterThreadId.load(std::memory_order_relaxed); }
    void setReaderThreadId(std::uint32_t id) { ReaderThreadId.store(id, std::memory_order_relaxed); }
    void setWriterThreadId(std::uint32_t id) { WriterThreadId.store(id, std::memory_order_relaxed); }

    // The calling thread's kernel id, never 0.
    static std::uint32_t currentThreadId();

private:
    std::shared_mutex m_sync;
    std::atomic<std::uint32_t> ReaderThreadId{0};
    std::atomic<std::uint32_t> WriterThreadId{0};
};

} // namespace papyra::shared
