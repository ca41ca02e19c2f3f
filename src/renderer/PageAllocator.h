#pragma once

#include <cstddef>

#include "renderer/PageMemory.h"

namespace papyra::renderer {

// Standard allocator over PageMemory, so page pixels stay a plain vector.
template <class T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(PageMemory::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { PageMemory::release(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept { return true; }
};

} // namespace papyra::renderer
