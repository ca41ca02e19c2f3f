/*
 * Copies a page's bytes into counted page memory; a size of zero counts as one byte when both
 * allocating and releasing, so the two always match.
 */
#include "renderer/HeldBytes.h"

#include <cstring>

#include "renderer/PageMemory.h"

namespace papyra::renderer {

HeldBytes::HeldBytes(const std::uint8_t* bytes, std::size_t size)
    : m_bytes(static_cast<std::uint8_t*>(PageMemory::allocateCounted(size == 0 ? 1 : size)))
    , m_size(size)
{
    if (size != 0)
        std::memcpy(m_bytes, bytes, size);
}

HeldBytes::~HeldBytes()
{
    PageMemory::releaseCounted(m_bytes, m_size == 0 ? 1 : m_size);
}

} // namespace papyra::renderer
