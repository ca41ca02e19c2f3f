#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tiffmemory {

// A growable byte buffer that does not clear what it is about to overwrite:
// a page image is tens of megabytes.
class ByteBuffer {
public:
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    void reserve(size_t capacity);
    // Writes count bytes at offset, growing the buffer; a gap reads as zeros.
    void write(size_t offset, const void* bytes, size_t count);
    // Gives back what was reserved beyond the size.
    void shrinkToFit();
    void release();

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace tiffmemory
