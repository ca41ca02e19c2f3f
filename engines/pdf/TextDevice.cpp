/*
 * Fills a tiling pattern for text by drawing its cell once and reporting the fill done, so poppler
 * loops over no cells.
 */
#include "TextDevice.h"

#include "PatternCell.h"

namespace dynapdf {

bool TextDevice::tilingPatternFill(GfxState*, Gfx* gfx, Catalog*, GfxTilingPattern* tPat, const double* mat, int, int, int, int, double,
                                   double)
{
    drawPatternCellOnce(gfx, tPat, mat);
    return true;
}

} // namespace dynapdf
