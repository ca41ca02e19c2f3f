#pragma once

#include <TextOutputDev.h>

namespace dynapdf {

// Text extraction that reads a tiling pattern's cell once: text repeated
// over a fill is not the page's text, and looping over every cell of a tiny
// step would never end.
class TextDevice : public TextOutputDev {
public:
    TextDevice() : TextOutputDev(nullptr, false, 0, false, false) {}

    bool useTilingPatternFill() override { return true; }
    bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* cat, GfxTilingPattern* tPat, const double* mat, int x0, int y0, int x1,
                           int y1, double xStep, double yStep) override;
};

} // namespace dynapdf
