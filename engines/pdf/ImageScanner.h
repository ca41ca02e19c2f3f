/*
 * Declares an OutputDev that poppler drives through a page's content and that hands each drawn
 * image to a caller-supplied sink as a TPDFImage. The capability overrides decide what poppler
 * sends: glyphs and Type 3 glyph procedures are not drawn, non-text drawing is asked for, and
 * tiling patterns come to tilingPatternFill so the device controls tiling. Transparency group
 * hooks keep a stack that is used to skip images inside soft masks.
 */
#pragma once

#include <functional>
#include <vector>

#include <OutputDev.h>

#include "DynaPdfApi.h"

namespace dynapdf {

// An output device that draws nothing and reports every image a page draws,
// in forms and pattern cells too, with the depth of the decoded image.
class ImageScanner : public OutputDev {
public:
    using Sink = std::function<void(const TPDFImage&)>;
    // The sink is called directly from inside the draw hooks, in the middle of the page's
    // interpretation.
    explicit ImageScanner(Sink sink) : m_sink(std::move(sink)) {}

    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return true; }
    // Returning true sends every tiling pattern fill to tilingPatternFill, where the cell is drawn
    // once. Otherwise each tile would be drawn, and the same images would be reported again for
    // every tile.
    bool useTilingPatternFill() override { return true; }

    bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* cat, GfxTilingPattern* tPat, const double* mat, int x0, int y0, int x1,
                           int y1, double xStep, double yStep) override;
    void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* blendingColorSpace, bool isolated, bool knockout,
                                bool forSoftMask) override;
    void endTransparencyGroup(GfxState* state) override;

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool interpolate,
                   const int* maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool interpolate,
                         Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert, bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool interpolate,
                             Stream* maskStr, int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override;

    // Uses no scanner state: a null map gives 1, an indexed space gives its palette depth, and any
    // other map gives bits times components.
    static uint32_t decodedBitsPerPixel(GfxImageColorMap* colorMap);

private:
    bool insideSoftMask() const;
    void report(int width, int height, GfxImageColorMap* colorMap, bool inlineImg);

    Sink m_sink;
    std::vector<bool> m_groups; // per open transparency group: is it a soft mask?
};

} // namespace dynapdf
