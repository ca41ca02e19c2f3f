#include "RenderDevice.h"

#include <Gfx.h>
#include <GfxState.h>

#include "PageWatch.h"

namespace dynapdf {

RenderDevice::RenderDevice(SplashColorMode mode, SplashColorPtr paper, PageWatch& watch)
    : SplashOutputDev(mode, 1, false, paper)
    , m_watch(watch)
{
}

// The cell by cell loop is the one poppler runs when a device declines, with
// a look at the watch before every cell.
bool RenderDevice::tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* tPat, const double* mat, int x0, int y0,
                                     int x1, int y1, double xStep, double yStep)
{
    if (m_watch.shouldStop())
        return true;
    if (SplashOutputDev::tilingPatternFill(state, gfx, catalog, tPat, mat, x0, y0, x1, y1, xStep, yStep))
        return true;
    double cell[6] = {mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]};
    for (int yi = y0; yi < y1; ++yi) {
        for (int xi = x0; xi < x1; ++xi) {
            if (m_watch.shouldStop())
                return true;
            const double x = xi * xStep;
            const double y = yi * yStep;
            cell[4] = x * mat[0] + y * mat[2] + mat[4];
            cell[5] = x * mat[1] + y * mat[3] + mat[5];
            gfx->drawForm(tPat->getContentStream(), tPat->getResDict(), cell, tPat->getBBox());
        }
    }
    return true;
}

} // namespace dynapdf
