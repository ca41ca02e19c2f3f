#pragma once

#include "TestPdf.h"

namespace papyra::testing {

// Pages built to keep a PDF renderer busy for hours. Each adds what it needs
// to the document (objects numbered from 1000 on, catalog entries) and
// returns the page; one of them per document.

// A tiling pattern whose cell repeats every thousandth of a point, filling
// the whole page: hundreds of billions of cells.
TestPage tinyStepPattern(TestPdf& pdf);

// Megabytes of whole-page fills: each costs milliseconds at 300 dpi.
TestPage hugeContentStream(TestPdf& pdf);

// Form fields 40 levels deep, each listing the next level twice as its
// children, with a widget on the page: poppler builds the field tree as a
// tree of 2^40 fields without asking whether to stop, when it first shows
// any page of the document.
TestPage sharedFieldChildren(TestPdf& pdf);

// An image of 100 x 100 pixels whose JBIG2 data declares one generic region
// of 100000 x 100000: poppler decodes all 10^10 pixels, arithmetic-coded one
// by one, without asking whether to stop.
TestPage enormousJbig2Region(TestPdf& pdf);

} // namespace papyra::testing
