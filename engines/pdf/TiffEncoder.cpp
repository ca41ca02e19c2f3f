#include "TiffEncoder.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>

namespace dynapdf {

namespace {

struct MemoryFile {
    std::vector<uint8_t>* data = nullptr;
    toff_t position = 0;
};

tsize_t readProc(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

tsize_t writeProc(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const size_t end = static_cast<size_t>(file->position) + static_cast<size_t>(size);
    if (end > file->data->size())
        file->data->resize(end);
    std::memcpy(file->data->data() + file->position, buffer, static_cast<size_t>(size));
    file->position = end;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->data->size();
    file->position = base + offset;
    return file->position;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->data->size();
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
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
}

} // namespace

bool encodeTiff(const Raster& raster, double dpi, std::vector<uint8_t>& out, std::string& error)
{
    const size_t rowBytes = (static_cast<size_t>(raster.width) * raster.bitsPerSample * raster.samplesPerPixel + 7) / 8;
    out.clear();
    // Room for the pixels and the tags: the buffer is never moved while written.
    out.reserve(rowBytes * static_cast<size_t>(raster.height) + 4096);
    MemoryFile file{&out, 0};
    TIFF* tiff = TIFFClientOpen("page", "w", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc);
    if (!tiff) {
        error = "Cannot create the page image";
        return false;
    }
    bool ok = writeTags(tiff, raster, dpi);
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; ok && y < raster.height; ++y) {
        // TIFFWriteScanline may change the buffer it is given.
        std::memcpy(row.data(), raster.rows + static_cast<size_t>(y) * raster.stride, rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    if (!ok) {
        error = "Cannot write the page image";
        out.clear();
    }
    return ok;
}

} // namespace dynapdf
