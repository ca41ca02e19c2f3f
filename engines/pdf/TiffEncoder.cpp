/*
 * Encodes a Raster as a single-page, uncompressed TIFF in memory. encodeTiff sizes and reserves
 * the output buffer, opens a libtiff handle over a TiffMemoryStream writing into it, sets the
 * tags, writes all pixels as one raw strip and finishes the directory. Any failing step empties
 * the buffer and fills error.
 */
#include "TiffEncoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "TiffMemoryStream.h"

namespace dynapdf {

namespace {

bool writeTags(TIFF* tiff, const Raster& raster, double dpi)
{
    // Three samples are tagged RGB; one sample, 1 or 8 bits, is tagged min-is-black, so 0 is black
    // and a set bit is white.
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
    // Unpadded rows are written as they are; padded ones, e.g. a stride of 2552 for 2550 bytes of
    // data, are first copied into a packed block.
    if (static_cast<size_t>(raster.stride) == rowBytes)
        return TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(raster.rows), static_cast<tmsize_t>(total)) == static_cast<tmsize_t>(total);
    std::vector<uint8_t> packed(total);
    for (int y = 0; y < raster.height; ++y)
        std::memcpy(packed.data() + static_cast<size_t>(y) * rowBytes, raster.rows + static_cast<size_t>(y) * raster.stride, rowBytes);
    return TIFFWriteRawStrip(tiff, 0, packed.data(), static_cast<tmsize_t>(total)) == static_cast<tmsize_t>(total);
}

} // namespace

bool encodeTiff(const Raster& raster, double dpi, tiffmemory::ByteBuffer& out, std::string& error)
{
    // Bytes per row round up to whole bytes: 10 pixels at 1 bit give 2, 2550 RGB pixels give 7650.
    const size_t rowBytes = (static_cast<size_t>(raster.width) * raster.bitsPerSample * raster.samplesPerPixel + 7) / 8;
    out.release();
    // Room for the pixels and the tags: the buffer is never moved while written.
    out.reserve(rowBytes * static_cast<size_t>(raster.height) + 4096);
    tiffmemory::TiffMemoryStream stream(out);
    TIFF* tiff = stream.open("page", "w");
    if (!tiff) {
        error = "Cannot create the page image";
        return false;
    }
    bool ok = writeTags(tiff, raster, dpi) && writePixels(tiff, raster, rowBytes);
    // The directory with the tags is written after the pixels, and not at all once an earlier step
    // failed.
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    // The handle is closed on every path, before the buffer is released on failure.
    TIFFClose(tiff);
    if (!ok) {
        error = "Cannot write the page image";
        out.release();
    }
    return ok;
}

} // namespace dynapdf
