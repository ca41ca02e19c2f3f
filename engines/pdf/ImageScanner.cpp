/*
 * Describes each image a page draws without rasterising anything. Poppler's content interpreter
 * calls the draw hooks, and each hook builds a TPDFImage through report and hands it to the sink.
 * The plain image and mask hooks still call the base OutputDev, so inline image data is consumed.
 * A stack of open transparency groups tracks whether drawing happens inside a soft mask, where no
 * images are reported. A tiling pattern's cell is drawn once rather than once per tile, and an
 * indexed image reports the depth its palette needs after decoding.
 */
#include "ImageScanner.h"

#include <algorithm>

#include <Gfx.h>
#include <GfxState.h>

#include "PatternCell.h"

namespace dynapdf {

namespace {

// The depth an indexed image needs once its palette is applied: 1 when every
// entry is pure black or pure white, 8 for a grey base, 24 otherwise.
uint32_t indexedDepth(GfxIndexedColorSpace* space)
{
    bool blackAndWhite = true;
    // Stops at the first entry that is neither black nor white. Palette indices run from 0 to
    // getIndexHigh inclusive.
    for (int i = 0; i <= space->getIndexHigh() && blackAndWhite; ++i) {
        GfxColor color;
        // The index goes into the first component in poppler's fixed-point form, which is how the
        // indexed space reads it.
        color.c[0] = dblToCol(i);
        GfxRGB rgb;
        space->getRGB(&color, &rgb);
        const bool black = rgb.r == 0 && rgb.g == 0 && rgb.b == 0;
        const bool white = rgb.r == gfxColorComp1 && rgb.g == gfxColorComp1 && rgb.b == gfxColorComp1;
        blackAndWhite = black || white;
    }
    if (blackAndWhite)
        return 1;
    // For example, a palette of greys on a one-component base gives 8, and a palette on an RGB
    // base with one red entry gives 24.
    return space->getBase()->getNComps() == 1 ? 8 : 24;
}

} // namespace

uint32_t ImageScanner::decodedBitsPerPixel(GfxImageColorMap* colorMap)
{
    // A null colour map means an image mask, one bit per pixel.
    if (!colorMap)
        return 1;
    GfxColorSpace* space = colorMap->getColorSpace();
    if (space && space->getMode() == csIndexed)
        return indexedDepth(static_cast<GfxIndexedColorSpace*>(space));
    // For example, 8 bits with 3 components gives 24.
    return static_cast<uint32_t>(colorMap->getBits()) * static_cast<uint32_t>(colorMap->getNumPixelComps());
}

bool ImageScanner::insideSoftMask() const
{
    // A soft-mask group anywhere in the stack counts, so an ordinary group nested inside a soft
    // mask is still skipped.
    return std::find(m_groups.begin(), m_groups.end(), true) != m_groups.end();
}

void ImageScanner::report(int width, int height, GfxImageColorMap* colorMap, bool inlineImg)
{
    if (insideSoftMask())
        return;
    TPDFImage image{};
    // Negative sizes are clamped to 0 before the conversion to unsigned.
    image.Width = static_cast<uint32_t>(std::max(width, 0));
    image.Height = static_cast<uint32_t>(std::max(height, 0));
    image.BitsPerComponent = colorMap ? static_cast<uint32_t>(colorMap->getBits()) : 1;
    image.NumComponents = colorMap ? static_cast<uint32_t>(colorMap->getNumPixelComps()) : 1;
    image.BitsPerPixel = decodedBitsPerPixel(colorMap);
    image.ImageMask = colorMap ? 0 : 1;
    image.Inline = inlineImg ? 1 : 0;
    m_sink(image);
}

// Draws the pattern cell once: its images count, its repetitions do not.
bool ImageScanner::tilingPatternFill(GfxState*, Gfx* gfx, Catalog*, GfxTilingPattern* tPat, const double* mat, int, int, int, int, double,
                                     double)
{
    drawPatternCellOnce(gfx, tPat, mat);
    return true;
}

void ImageScanner::beginTransparencyGroup(GfxState*, const double*, GfxColorSpace*, bool, bool, bool forSoftMask)
{
    m_groups.push_back(forSoftMask);
}

void ImageScanner::endTransparencyGroup(GfxState*)
{
    // The check keeps an unmatched end from popping an empty stack.
    if (!m_groups.empty())
        m_groups.pop_back();
}

// The base implementations skip an inline image's data, which keeps the
// content parser in step.
void ImageScanner::drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                                 bool inlineImg)
{
    report(width, height, nullptr, inlineImg);
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
}

void ImageScanner::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool interpolate,
                             const int* maskColors, bool inlineImg)
{
    report(width, height, colorMap, inlineImg);
    OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
}

void ImageScanner::drawMaskedImage(GfxState*, Object*, Stream*, int width, int height, GfxImageColorMap* colorMap, bool, Stream*, int, int,
                                   bool, bool)
{
    // Reported as not inline, and the base implementation is not called here.
    report(width, height, colorMap, false);
}

void ImageScanner::drawSoftMaskedImage(GfxState*, Object*, Stream*, int width, int height, GfxImageColorMap* colorMap, bool, Stream*, int,
                                       int, GfxImageColorMap*, bool)
{
    report(width, height, colorMap, false);
}

} // namespace dynapdf
