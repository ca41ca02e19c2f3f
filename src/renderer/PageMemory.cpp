#include "renderer/PageMemory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>

#include "platform/TempFolder.h"

namespace papyra::renderer {

namespace {

// Small buffers (rows, thumbnails, tests) never go to a file.
constexpr std::size_t kFileBackedMinimum = 1 << 20;

std::size_t defaultHeapBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::size_t physical = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
    // A quarter of the machine, at least 256 MiB and at most 2 GiB: a short
    // document never touches the disk, a long one never crowds out the OCR.
    return std::clamp<std::size_t>(physical / 4, std::size_t(256) << 20, std::size_t(2) << 30);
}

std::atomic<std::size_t> g_heapBudget{defaultHeapBudget()};
std::atomic<std::size_t> g_heapInUse{0};

std::mutex g_mappedMutex;
std::unordered_set<const void*>& mappedBlocks()
{
    static std::unordered_set<const void*> blocks;
    return blocks;
}

bool reserveHeap(std::size_t bytes)
{
    std::size_t used = g_heapInUse.load();
    do {
        if (used + bytes > g_heapBudget.load())
            return false;
    } while (!g_heapInUse.compare_exchange_weak(used, used + bytes));
    return true;
}

int openUnlinkedFile(const QByteArray& folder)
{
    int fd = open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    QByteArray pattern = folder + "/.pages-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.constData());
    return fd;
}

} // namespace

void* PageMemory::allocate(std::size_t bytes)
{
    if (bytes < kFileBackedMinimum)
        return ::operator new(bytes);
    return allocateCounted(bytes);
}

void* PageMemory::allocateCounted(std::size_t bytes)
{
    if (reserveHeap(bytes)) {
        try {
            return ::operator new(bytes);
        } catch (...) {
            g_heapInUse -= bytes;
            throw;
        }
    }
    return mapTemporaryFile(bytes);
}

void* PageMemory::mapTemporaryFile(std::size_t bytes)
{
    const QString folder = papyra::platform::TempFolder::path();
    if (folder.isEmpty())
        throw std::bad_alloc();
    const int fd = openUnlinkedFile(QFile::encodeName(folder));
    if (fd < 0)
        throw std::bad_alloc();
    // Reserving the blocks now is what keeps a full disk from killing the
    // process later with SIGBUS when a page is written.
    void* memory = MAP_FAILED;
    if (posix_fallocate(fd, 0, off_t(bytes)) == 0)
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    std::lock_guard lock(g_mappedMutex);
    mappedBlocks().insert(memory);
    return memory;
}

void PageMemory::release(void* memory, std::size_t bytes) noexcept
{
    if (memory && bytes < kFileBackedMinimum) {
        ::operator delete(memory);
        return;
    }
    releaseCounted(memory, bytes);
}

void PageMemory::releaseCounted(void* memory, std::size_t bytes) noexcept
{
    if (!memory)
        return;
    {
        std::lock_guard lock(g_mappedMutex);
        if (mappedBlocks().erase(memory)) {
            munmap(memory, bytes);
            return;
        }
    }
    g_heapInUse -= bytes;
    ::operator delete(memory);
}

void PageMemory::setHeapBudget(std::size_t bytes)
{
    g_heapBudget = bytes;
}

std::size_t PageMemory::heapBudget()
{
    return g_heapBudget.load();
}

std::size_t PageMemory::heapInUse()
{
    return g_heapInUse.load();
}

PageMemory::Space PageMemory::available()
{
    Space space;
    const std::size_t budget = g_heapBudget.load();
    const std::size_t used = g_heapInUse.load();
    space.heap = budget > used ? budget - used : 0;
    space.folder = papyra::platform::TempFolder::path();
    if (space.folder.isEmpty())
        return space;
    const QByteArray folder = QFile::encodeName(space.folder);
    struct statvfs info {};
    if (statvfs(folder.constData(), &info) == 0)
        space.disk = std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
    struct statfs kind {};
    space.diskIsMemory = statfs(folder.constData(), &kind) == 0 && kind.f_type == TMPFS_MAGIC;
    return space;
}

// Held pages count against what page memory has left: the rest of the heap
// budget and, beyond it, the free space of the private folder, where page
// buffers go once the budget is spent. A tmpfs keeps its files in memory:
// its free space is the same memory again, not room besides the budget, and
// the TIFF made of the held pages is written there while they are still
// held. So on a tmpfs the pages may fill the budget as long as their TIFF
// fits beside them, or half of the tmpfs, the other half being their TIFF:
// whichever is more. A tmpfs of several gigabytes then takes documents
// longer than the budget alone, without counting that memory twice.
std::uint64_t PageMemory::Space::heldRoom() const
{
    if (!diskIsMemory)
        return heap + disk;
    return std::max(std::min(heap, disk), disk / 2);
}

std::uint64_t PageMemory::Space::bufferRoom() const
{
    return std::max(heap, disk);
}

bool PageMemory::isFileBacked(const void* memory)
{
    std::lock_guard lock(g_mappedMutex);
    return mappedBlocks().count(memory) != 0;
}

} // namespace papyra::renderer
