/*
 * Draws a tiling pattern's content stream once as a form, with its resources and bounding box,
 * through the given matrix.
 */
#include "PatternCell.h"

#include <Gfx.h>
#include <GfxState.h>

namespace dynapdf {

void drawPatternCellOnce(Gfx* gfx, GfxTilingPattern* pattern, const double* matrix)
{
    gfx->drawForm(pattern->getContentStream(), pattern->getResDict(), matrix, pattern->getBBox());
}

} // namespace dynapdf
