#pragma once

class Gfx;
class GfxTilingPattern;

namespace dynapdf {

// Draws a tiling pattern's cell once, for devices that read a page rather
// than paint it: what the cell holds counts, its repetitions do not.
void drawPatternCellOnce(Gfx* gfx, GfxTilingPattern* pattern, const double* matrix);

} // namespace dynapdf
