#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dynapdf {

// A top-down raster: 1-bit (most significant bit leftmost, 1 = white),
// 8-bit grey or 24-bit RGB.
struct Raster {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    int stride = 0;
    const uint8_t* rows = nullptr;
};

// A growable byte buffer that does not clear what it is about to overwrite:
// a page image is tens of megabytes.
class ByteBuffer {
public:
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    void reserve(size_t capacity);
    // Writes count bytes at offset, growing the buffer; a gap reads as zeros.
    void write(size_t offset, const void* bytes, size_t count);
    void release();

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Writes the raster as an uncompressed single-page TIFF into out, with the
// resolution tags set to dpi. Returns false and fills error on failure.
bool encodeTiff(const Raster& raster, double dpi, ByteBuffer& out, std::string& error);

} // namespace dynapdf
