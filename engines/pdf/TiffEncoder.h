#pragma once

#include <cstdint>
#include <string>

#include "ByteBuffer.h"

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

// Writes the raster as an uncompressed single-page TIFF into out, with the
// resolution tags set to dpi. Returns false and fills error on failure.
bool encodeTiff(const Raster& raster, double dpi, tiffmemory::ByteBuffer& out, std::string& error);

} // namespace dynapdf
