/*
 * Builds PageImage rasters for tests: white by default, at 300 dpi, in 1-bit, 8-bit grey or 8-bit
 * RGB. The helpers also read and write single pixels. setBilevel and bilevelIsWhite use the packed
 * 1-bit layout, with the most significant bit leftmost and a set bit meaning white. setPixel
 * chooses that path or byte samples from bitsPerSample. None of the helpers checks coordinates
 * against the page size.
 */
#pragma once

#include <cstdint>

#include "renderer/PageImage.h"

namespace papyra::testing {

using papyra::renderer::PageImage;

// A white 1-bit page; `stride` 0 means the shortest row.
inline PageImage bilevelPage(int width, int height, int stride = 0)
{
    PageImage page;
    page.width = width;
    page.height = height;
    page.xResolution = page.yResolution = 300;
    page.bitsPerSample = 1;
    page.samplesPerPixel = 1;
    // A width of 10 gives 2 bytes per row; a larger stride leaves padding bytes at the end of each
    // row.
    page.stride = stride > 0 ? stride : (width + 7) / 8;
    // 0xFF sets every bit, so every pixel and any padding starts white.
    page.pixels.assign(std::size_t(page.stride) * std::size_t(height), 0xFF);
    return page;
}

inline PageImage greyPage(int width, int height, std::uint8_t value = 255)
{
    PageImage page;
    page.width = width;
    page.height = height;
    page.xResolution = page.yResolution = 300;
    page.bitsPerSample = 8;
    page.samplesPerPixel = 1;
    page.stride = width;
    page.pixels.assign(std::size_t(width) * std::size_t(height), value);
    return page;
}

inline PageImage rgbPage(int width, int height, std::uint8_t value = 255)
{
    // Reuses the grey setup, then widens each row to three samples per pixel.
    PageImage page = greyPage(width, height, value);
    page.samplesPerPixel = 3;
    page.stride = 3 * width;
    page.pixels.assign(std::size_t(page.stride) * std::size_t(height), value);
    return page;
}

inline void setBilevel(PageImage& page, int x, int y, bool white)
{
    // Pixel (9, 2) with a stride of 2 is byte 2 * 2 + 1 = 5, bit 0x40.
    std::uint8_t& byte = page.pixels[std::size_t(y) * std::size_t(page.stride) + std::size_t(x / 8)];
    const auto bit = std::uint8_t(0x80 >> (x % 8));
    byte = white ? std::uint8_t(byte | bit) : std::uint8_t(byte & ~bit);
}

inline bool bilevelIsWhite(const PageImage& page, int x, int y)
{
    return page.pixels[std::size_t(y) * std::size_t(page.stride) + std::size_t(x / 8)] & (0x80 >> (x % 8));
}

inline void setPixel(PageImage& page, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    if (page.bitsPerSample == 1) {
        // Bilevel pages use only the red value: an r of 128 or more is white.
        setBilevel(page, x, y, r >= 128);
        return;
    }
    // On grey pages only r is written, and g and b are ignored.
    std::uint8_t* px = page.pixels.data() + std::size_t(y) * std::size_t(page.stride) + std::size_t(x * page.samplesPerPixel);
    px[0] = r;
    if (page.samplesPerPixel == 3) {
        px[1] = g;
        px[2] = b;
    }
}

// Blackens the first `count` pixels in row order.
inline void blacken(PageImage& page, int count)
{
    for (int i = 0; i < count; ++i)
        setPixel(page, i % page.width, i / page.width, 0, 0, 0);
}

} // namespace papyra::testing
