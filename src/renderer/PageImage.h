#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "renderer/HeldBytes.h"
#include "renderer/PageAllocator.h"

namespace papyra::renderer {

// One decoded page of the page list, in the pixel format it was rendered in:
// 1-bit (bitsPerSample 1, samplesPerPixel 1; most significant bit leftmost,
// 1 = white), 8-bit grey (8, 1) or 24-bit RGB (8, 3). Rows are top-down,
// each `stride` bytes long.
struct PageImage {
    int width = 0;
    int height = 0;
    double xResolution = 0; // dots per inch
    double yResolution = 0;
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    int stride = 0;
    // TIFF compression code the page is written with (1 none, 4 G4, 5 LZW, 7 JPEG).
    int compression = 1;
    std::vector<std::uint8_t, PageAllocator<std::uint8_t>> pixels;
    // Once compressed, the page is a single-page TIFF in memory whose strips
    // go into the document's file as they are, and `pixels` is empty.
    std::shared_ptr<const HeldBytes> compressed;
    // The majority colour's share in percent, taken before the pixels went;
    // NaN while the pixels are still there to measure.
    double dominantPercent = std::numeric_limits<double>::quiet_NaN();

    int bitsPerPixel() const { return bitsPerSample * samplesPerPixel; }
};

// Frames in page order; index k is page k + 1 as rendered.
using PageList = std::vector<PageImage>;

} // namespace papyra::renderer
