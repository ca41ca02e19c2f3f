#include "TiffEncoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace dynapdf {

void ByteBuffer::reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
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

void ByteBuffer::release()
{
    m_bytes.reset();
    m_size = m_capacity = 0;
}

namespace {

struct MemoryFile {
    ByteBuffer* buffer = nullptr;
    toff_t position = 0;
};

tsize_t readProc(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

tsize_t writeProc(thandle_t handle, tdata_t data, tsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    file->buffer->write(static_cast<size_t>(file->position), data, static_cast<size_t>(size));
    file->position += static_cast<toff_t>(size);
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->buffer->size();
    file->position = base + offset;
    return file->position;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->buffer->size();
}

int mapProc(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

bool writeTags(TIFF* tiff, const Raster& raster, double dpi)
{
    const uint16_t photometric = raster.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(raster.width))
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(raster.height))
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(raster.bitsPerSample))
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(raster.samplesPerPixel))
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric)
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE)
        && TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT)
        && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi))
        && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi))
        && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(raster.height));
}

// The whole image is one uncompressed strip, written straight from the
// raster when its rows are contiguous.
bool writePixels(TIFF* tiff, const Raster& raster, size_t rowBytes)
{
    const size_t total = rowBytes * static_cast<size_t>(raster.height);
    if (static_cast<size_t>(raster.stride) == rowBytes)
        return TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(raster.rows), static_cast<tmsize_t>(total)) == static_cast<tmsize_t>(total);
    std::vector<uint8_t> packed(total);
    for (int y = 0; y < raster.height; ++y)
        std::memcpy(packed.data() + static_cast<size_t>(y) * rowBytes, raster.rows + static_cast<size_t>(y) * raster.stride, rowBytes);
    return TIFFWriteRawStrip(tiff, 0, packed.data(), static_cast<tmsize_t>(total)) == static_cast<tmsize_t>(total);
}

} // namespace

bool encodeTiff(const Raster& raster, double dpi, ByteBuffer& out, std::string& error)
{
    const size_t rowBytes = (static_cast<size_t>(raster.width) * raster.bitsPerSample * raster.samplesPerPixel + 7) / 8;
    out.release();
    // Room for the pixels and the tags: the buffer is never moved while written.
    out.reserve(rowBytes * static_cast<size_t>(raster.height) + 4096);
    MemoryFile file{&out, 0};
    TIFF* tiff = TIFFClientOpen("page", "w", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc);
    if (!tiff) {
        error = "Cannot create the page image";
        return false;
    }
    bool ok = writeTags(tiff, raster, dpi) && writePixels(tiff, raster, rowBytes);
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    if (!ok) {
        error = "Cannot write the page image";
        out.release();
    }
    return ok;
}

} // namespace dynapdf
