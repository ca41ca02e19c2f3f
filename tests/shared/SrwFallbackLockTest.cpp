#include "shared/SrwLockApi.h"
#include "shared/TSrwFallbackLock.h"

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace papyra::shared;

namespace {

// A thread that takes read access on a lock word, holds it until told to let go, and
// records its own id.
class ReaderThread
{
public:
    explicit ReaderThread(SrwLockWord* lock)
        : m_thread([this, lock] {
              SrwFallbackAcquireShared(lock);
              m_id = TSrwFallbackLock::currentThreadId();
              m_holding.set_value();
              m_release.get_future().wait();
              SrwFallbackReleaseShared(lock);
          })
    {
        m_holding.get_future().wait();
    }
    ~ReaderThread() { release(); }

    std::uint32_t id() const { return m_id; }
    void release()
    {
        if (!m_thread.joinable())
            return;
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_holding;
    std::promise<void> m_release;
    std::uint32_t m_id = 0;
    std::thread m_thread;
};

// Runs a try on a thread of its own and gives its result, or nothing when the try is still
// waiting after a span far longer than any try may take. Callers then free what the try
// waits for, so a failing test ends instead of hanging.
std::optional<bool> tryOnOtherThread(bool (*tryProc)(SrwLockWord*), SrwLockWord* lock,
                                     std::future<bool>& pending)
{
    pending = std::async(std::launch::async, tryProc, lock);
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::nullopt;
    return pending.get();
}

class SrwFallbackTest : public ::testing::Test
{
protected:
    void TearDown() override { SrwFallbackFreeLock(&m_lock); }

    TSrwFallbackLock& object() { return *static_cast<TSrwFallbackLock*>(m_lock); }

    SrwLockWord m_lock = nullptr;
};

} // namespace

TEST_F(SrwFallbackTest, FirstUsePlacesALockObjectInTheWordAndFreeingClearsIt)
{
    SrwFallbackAcquireShared(&m_lock);
    ASSERT_NE(m_lock, nullptr);
    SrwLockWord first = m_lock;
    SrwFallbackReleaseShared(&m_lock);
    SrwFallbackAcquireExclusive(&m_lock);
    EXPECT_EQ(m_lock, first);
    SrwFallbackReleaseExclusive(&m_lock);

    SrwFallbackFreeLock(&m_lock);
    EXPECT_EQ(m_lock, nullptr);
}

TEST_F(SrwFallbackTest, ExclusiveAccessRecordsTheWriterUntilReleased)
{
    SrwFallbackAcquireExclusive(&m_lock);
    EXPECT_EQ(object().writerThreadId(), TSrwFallbackLock::currentThreadId());
    EXPECT_NE(object().writerThreadId(), 0u);
    SrwFallbackReleaseExclusive(&m_lock);
    EXPECT_EQ(object().writerThreadId(), 0u);
}

TEST_F(SrwFallbackTest, WriteTryWhileAReaderIsRecordedFailsWithoutWaiting)
{
    ReaderThread reader(&m_lock);
    EXPECT_EQ(object().readerThreadId(), reader.id());

    std::future<bool> pending;
    const std::optional<bool> acquired =
        tryOnOtherThread(SrwFallbackTryAcquireExclusive, &m_lock, pending);
    reader.release();
    ASSERT_TRUE(acquired.has_value()) << "the write try waited for the reader";
    EXPECT_FALSE(*acquired);
    EXPECT_EQ(object().writerThreadId(), 0u);
}

// Two readers, the later one leaves: no reader is recorded any more, yet one still holds
// read access. The try must still answer at once instead of waiting for that reader.
TEST_F(SrwFallbackTest, WriteTryWhileAnUnrecordedReaderHoldsFailsWithoutWaiting)
{
    ReaderThread reader(&m_lock);
    SrwFallbackAcquireShared(&m_lock);
    SrwFallbackReleaseShared(&m_lock);
    ASSERT_EQ(object().readerThreadId(), 0u);

    std::future<bool> pending;
    const std::optional<bool> acquired =
        tryOnOtherThread(SrwFallbackTryAcquireExclusive, &m_lock, pending);
    reader.release();
    ASSERT_TRUE(acquired.has_value()) << "the write try waited for the reader";
    EXPECT_FALSE(*acquired);
}

TEST_F(SrwFallbackTest, ReadTryWhileOnlyReadersHoldSucceeds)
{
    ReaderThread reader(&m_lock);

    std::future<bool> pending;
    const std::optional<bool> acquired = tryOnOtherThread(
        [](SrwLockWord* lock) {
            const bool ok = SrwFallbackTryAcquireShared(lock);
            const bool recorded = static_cast<TSrwFallbackLock*>(*lock)->readerThreadId() ==
                                  TSrwFallbackLock::currentThreadId();
            if (ok)
                SrwFallbackReleaseShared(lock);
            return ok && recorded;
        },
        &m_lock, pending);
    reader.release();
    ASSERT_TRUE(acquired.has_value()) << "the read try waited";
    EXPECT_TRUE(*acquired);
}

TEST_F(SrwFallbackTest, TriesFailWithoutWaitingWhileAWriterHolds)
{
    SrwFallbackAcquireExclusive(&m_lock);

    std::future<bool> pendingRead;
    std::future<bool> pendingWrite;
    const std::optional<bool> read =
        tryOnOtherThread(SrwFallbackTryAcquireShared, &m_lock, pendingRead);
    const std::optional<bool> write =
        tryOnOtherThread(SrwFallbackTryAcquireExclusive, &m_lock, pendingWrite);
    SrwFallbackReleaseExclusive(&m_lock);

    ASSERT_TRUE(read.has_value() && write.has_value()) << "a try waited for the writer";
    EXPECT_FALSE(*read);
    EXPECT_FALSE(*write);
}

TEST_F(SrwFallbackTest, WriteTrySucceedsAgainAfterExclusiveRelease)
{
    SrwFallbackAcquireExclusive(&m_lock);
    SrwFallbackReleaseExclusive(&m_lock);

    std::future<bool> pending;
    const std::optional<bool> acquired = tryOnOtherThread(
        [](SrwLockWord* lock) {
            const bool ok = SrwFallbackTryAcquireExclusive(lock);
            if (ok)
                SrwFallbackReleaseExclusive(lock);
            return ok;
        },
        &m_lock, pending);
    ASSERT_TRUE(acquired.has_value());
    EXPECT_TRUE(*acquired);
    EXPECT_EQ(object().writerThreadId(), 0u);
}

// Threads that all meet the still empty word must end up on one lock object, or the
// counter below loses increments.
TEST_F(SrwFallbackTest, ConcurrentFirstUseSharesOneLockObject)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    long counter = 0;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                SrwFallbackAcquireExclusive(&m_lock);
                ++counter;
                SrwFallbackReleaseExclusive(&m_lock);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}
