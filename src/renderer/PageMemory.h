#pragma once

#include <cstddef>
#include <cstdint>

#include <QString>

namespace papyra::renderer {

// Memory for page images. Rendered pages are compressed at once, but pages
// handed to the writer decoded, and the pages being rendered, can still be
// more than a machine has (26 MB a colour page at 300 dpi). Large buffers come
// from the heap only up to a budget; beyond it they are mapped from private,
// unlinked temporary files whose blocks are reserved up front, so the kernel
// can page them out instead of running out of memory, and a full disk shows
// as an allocation failure rather than a crash.
class PageMemory {
public:
    static void* allocate(std::size_t bytes);
    static void release(void* memory, std::size_t bytes) noexcept;
    // The same, without the size below which buffers stay on the heap
    // uncounted: for what is kept for the whole document.
    static void* allocateCounted(std::size_t bytes);
    static void releaseCounted(void* memory, std::size_t bytes) noexcept;

    // Heap bytes large page buffers may take before files are used.
    static void setHeapBudget(std::size_t bytes);
    static std::size_t heapBudget();
    static std::size_t heapInUse();
    static bool isFileBacked(const void* memory);

    // What is left for page images: the rest of the heap budget and the
    // free space of the file system that holds the page files.
    struct Space {
        std::uint64_t heap = 0;
        std::uint64_t disk = 0;
        // The file system is a tmpfs: its free space is memory as well.
        bool diskIsMemory = false;
        QString folder;
        // What the pages held until the TIFF is written may take in all.
        std::uint64_t heldRoom() const;
        // The largest single page buffer still to be had: from the heap
        // budget or as one page file.
        std::uint64_t bufferRoom() const;
    };
    static Space available();

private:
    static void* mapTemporaryFile(std::size_t bytes);
};

} // namespace papyra::renderer
