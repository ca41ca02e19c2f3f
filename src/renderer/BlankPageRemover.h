#pragma once

#include "renderer/PageImage.h"

namespace papyra::renderer {

// Deletes every page whose black-and-white reduction is almost entirely one
// colour: a page goes when tolerance >= 1 - p, p being the share of the page's
// majority colour (white or black). Tolerance 0.0 leaves the list untouched.
// Pages are reduced with a fixed threshold and no dithering: a grey value or an
// RGB luminance (Rec. 601 weights) below 128 is black. Pages in another pixel
// format, or with too few bytes for their size, cannot be measured (share -1 %)
// and stay unless the tolerance is 1.01 or more.
// Pages that stay keep their pixels and format. Throws platform::Exception.
// Called on the owning task's thread only.
void removeBlankPages(PageList& pages, double tolerance);

// The majority colour's share, in percent, of the page reduced to black and
// white (white on a tie), or -1 when the page cannot be measured.
double dominantColorPercent(const PageImage& page);

} // namespace papyra::renderer
