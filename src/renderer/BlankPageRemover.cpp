/*
 * Measures how much of a page is one color and removes pages that are nearly all one color. Pages
 * come in bilevel, 8-bit grey or 8-bit RGB. Each kind is counted on its stored rows, and the
 * larger of the black and white shares decides.
 */
#include "renderer/BlankPageRemover.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "platform/Exception.h"

namespace papyra::renderer {

namespace {

constexpr int kBlackBelow = 128;

// Rec. 601 luma, scaled by 1000 so the threshold test stays in integers.
constexpr int kRedWeight = 299;
constexpr int kGreenWeight = 587;
constexpr int kBlueWeight = 114;
constexpr int kLumaScale = 1000;

bool hasPixelsFor(const PageImage& page, int bytesPerRow)
{
    if (page.width <= 0 || page.height <= 0 || page.stride < bytesPerRow)
        return false;
    // The last row needs only bytesPerRow, not a full stride. Example: stride 16, height 3 and 10
    // bytes per row need 16*2+10 = 42 bytes.
    const auto needed = std::size_t(page.stride) * std::size_t(page.height - 1) + std::size_t(bytesPerRow);
    return page.pixels.size() >= needed;
}

// Counts on the stored rows directly: the same result as a converted copy,
// without allocating one per page.
std::int64_t countBilevelBlack(const PageImage& page)
{
    const int fullBytes = page.width / 8;
    const int restBits = page.width % 8;
    // Keeps only the bits of the last byte that lie within the width. Example: width 10 gives one
    // full byte, 2 rest bits and mask 0xFF<<6, the top two bits, so padding bits are never
    // counted.
    const auto restMask = std::uint8_t(0xFF << (8 - restBits));
    std::int64_t white = 0;
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* row = page.pixels.data() + std::size_t(y) * std::size_t(page.stride);
        for (int x = 0; x < fullBytes; ++x)
            white += std::popcount(row[x]);
        if (restBits != 0)
            white += std::popcount(std::uint8_t(row[fullBytes] & restMask));
    }
    return std::int64_t(page.width) * page.height - white;
}

std::int64_t countGreyBlack(const PageImage& page)
{
    std::int64_t black = 0;
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* row = page.pixels.data() + std::size_t(y) * std::size_t(page.stride);
        for (int x = 0; x < page.width; ++x)
            black += row[x] < kBlackBelow;
    }
    return black;
}

std::int64_t countRgbBlack(const PageImage& page)
{
    std::int64_t black = 0;
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* row = page.pixels.data() + std::size_t(y) * std::size_t(page.stride);
        for (int x = 0; x < page.width; ++x) {
            const std::uint8_t* px = row + 3 * x;
            const int luma = kRedWeight * px[0] + kGreenWeight * px[1] + kBlueWeight * px[2];
            // The threshold is scaled like the weights, so both sides of the test use the same
            // factor of 1000.
            black += luma < kBlackBelow * kLumaScale;
        }
    }
    return black;
}

} // namespace

double dominantColorPercent(const PageImage& page)
{
    // A percentage already on the page (not NaN) is returned without counting.
    if (!std::isnan(page.dominantPercent))
        return page.dominantPercent;
    std::int64_t black = 0;
    // A format not listed here, or a buffer too short for its rows, gives -1.
    if (page.bitsPerSample == 1 && page.samplesPerPixel == 1 && hasPixelsFor(page, (page.width + 7) / 8))
        black = countBilevelBlack(page);
    else if (page.bitsPerSample == 8 && page.samplesPerPixel == 1 && hasPixelsFor(page, page.width))
        black = countGreyBlack(page);
    else if (page.bitsPerSample == 8 && page.samplesPerPixel == 3 && hasPixelsFor(page, 3 * page.width))
        black = countRgbBlack(page);
    else
        return -1.0;

    const std::int64_t total = std::int64_t(page.width) * page.height;
    // A page that is mostly black counts as uniform as much as one that is mostly white. Example:
    // 3 black of 100 pixels gives 97 %.
    const std::int64_t majority = black > total - black ? black : total - black;
    return double(majority) / double(total) * 100.0;
}

void removeBlankPages(PageList& pages, double tolerance)
{
    // A tolerance of 0 keeps every page without measuring any.
    if (tolerance == 0.0)
        return;
    try {
        std::size_t i = 0;
        while (i < pages.size()) {
            // The share is taken from the percentage, so an unmeasurable page
            // (-1 %) gives p = -0.01 and stays for any tolerance below 1.01.
            const double p = dominantColorPercent(pages[i]) / 100.0;
            // Example: a page 99 % one color gives 1 - p = 0.01, so a tolerance of 0.02 removes it
            // and 0.005 keeps it.
            if (tolerance >= 1.0 - p) // false for NaN: the page stays
                pages.erase(pages.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
    } catch (const platform::Exception&) {
        throw;
    } catch (const std::exception& e) {
        // Any other standard exception is rethrown as platform::Exception carrying its message.
        throw platform::Exception(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace papyra::renderer
