/*
 * Keeps one heap array with a size (bytes written) and a capacity (bytes allocated). write grows
 * the array to at least double its capacity, so repeated appends copy amortised linear bytes, and
 * it zero-fills any gap between the old size and the write offset. shrinkToFit and release hand
 * memory back.
 */
#include "ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace tiffmemory {

void ByteBuffer::reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    // The new storage is not initialised. Only the first m_size bytes are copied, and later writes
    // fill the rest.
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (m_size)
        std::memcpy(bigger.get(), m_bytes.get(), m_size);
    m_bytes = std::move(bigger);
    m_capacity = capacity;
}

void ByteBuffer::write(size_t offset, const void* bytes, size_t count)
{
    const size_t end = offset + count;
    if (end > m_capacity)
        reserve(std::max(end, 2 * m_capacity));
    if (offset > m_size)
        std::memset(m_bytes.get() + m_size, 0, offset - m_size);
    std::memcpy(m_bytes.get() + offset, bytes, count);
    m_size = std::max(m_size, end);
}

void ByteBuffer::shrinkToFit()
{
    if (m_capacity == m_size)
        return;
    // An empty buffer ends with no allocation rather than a zero-length array.
    std::unique_ptr<uint8_t[]> exact(m_size ? new uint8_t[m_size] : nullptr);
    if (m_size)
        std::memcpy(exact.get(), m_bytes.get(), m_size);
    m_bytes = std::move(exact);
    m_capacity = m_size;
}

void ByteBuffer::release()
{
    m_bytes.reset();
    m_size = m_capacity = 0;
}

} // namespace tiffmemory
