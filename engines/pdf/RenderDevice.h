#pragma once

#include <SplashOutputDev.h>

namespace dynapdf {

class PageWatch;

// Splash rendering whose pattern tiles stop with the page watch: splash
// draws a tiling pattern in one go when it can, and otherwise poppler loops
// over every cell without asking whether to stop, which a cell step of a
// thousandth of a point turns into hours.
class RenderDevice : public SplashOutputDev {
public:
    RenderDevice(SplashColorMode mode, SplashColorPtr paper, PageWatch& watch);

    bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* tPat, const double* mat, int x0, int y0, int x1,
                           int y1, double xStep, double yStep) override;

private:
    PageWatch& m_watch;
};

} // namespace dynapdf
