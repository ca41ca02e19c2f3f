/*
 * Checks that removeBlankPages drops each page whose minority colour share is at most the
 * tolerance, whichever colour dominates, and keeps the other pages in order and unchanged. The
 * pages are 1-bit, 8-bit grey and RGB, built by the TestPages helpers. The table test walks single
 * pages across the edges: a share equal to the tolerance, the grey split at 127/128, row padding
 * bits, formats it cannot measure, and tolerances that are zero, negative or NaN.
 * dominantColorPercent is checked directly at the end.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPages.h"
#include "renderer/BlankPageRemover.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

// On a 100×100 page this is 24 pixels, so the table puts 24 black pixels on one side and 25 on the
// other.
constexpr double kBlankPageTolerance = 0.0024;

// Compares every field, including the pixel bytes, so a kept page must come back unaltered.
bool samePage(const PageImage& a, const PageImage& b)
{
    return a.width == b.width && a.height == b.height && a.xResolution == b.xResolution
        && a.yResolution == b.yResolution && a.bitsPerSample == b.bitsPerSample
        && a.samplesPerPixel == b.samplesPerPixel && a.stride == b.stride && a.compression == b.compression
        && a.pixels == b.pixels;
}

// Takes the page by value and returns the changed copy, so a page can be built in one expression.
PageImage withBlack(PageImage page, int count)
{
    blacken(page, count);
    return page;
}

// 100 pixels, ten of them in the colour under test, the rest white: at a
// tolerance of 0.05 the page stays when the colour counts as black.
PageImage tenPixelsOf(PageImage page, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The ten pixels are the first row of a 10-pixel-wide page.
    for (int x = 0; x < 10; ++x)
        setPixel(page, x, 0, r, g, b);
    return page;
}

PageImage paddedBilevel(bool visibleWhite)
{
    // 9 pixels wide in rows of 4 bytes: 23 padding bits per row that hold the
    // opposite colour and must not be counted.
    PageImage page = bilevelPage(9, 10, 4);
    // All 32 bit positions of each row are written: the 9 visible ones in one colour and the 23
    // padding bits in the other. The page is expected to go, because only the visible colour
    // counts.
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < 32; ++x)
            setBilevel(page, x, y, x < 9 ? visibleWhite : !visibleWhite);
    return page;
}

PageImage sixteenBitGrey()
{
    // The stride is 20 pixels × 2 bytes, and 800 bytes are 20 such rows. The data is all white,
    // yet dominantColorPercent gives -1 for this depth.
    PageImage page = greyPage(20, 20);
    page.bitsPerSample = 16;
    page.stride = 40;
    page.pixels.assign(800, 0xFF);
    return page;
}

PageImage shortBuffer()
{
    // One byte fewer than 20 × 20 one-byte pixels; the page is kept at 0.5, like an unmeasurable
    // format.
    PageImage page = greyPage(20, 20);
    page.pixels.resize(399);
    return page;
}

// make builds a fresh page for each case; deleted is whether the one-page list must end up empty.
struct SinglePageCase {
    std::string name;
    std::function<PageImage()> make;
    double tolerance;
    bool deleted;
};

} // namespace

TEST(RemoveBlankPages, DecidesEachPageByItsDominantColour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<SinglePageCase> cases = {
        {"1-bit, 24 black of 10000", [] { return withBlack(bilevelPage(100, 100), 24); }, kBlankPageTolerance, true},
        {"1-bit, 25 black of 10000", [] { return withBlack(bilevelPage(100, 100), 25); }, kBlankPageTolerance, false},
        {"grey, 24 black of 10000", [] { return withBlack(greyPage(100, 100), 24); }, kBlankPageTolerance, true},
        {"grey, 25 black of 10000", [] { return withBlack(greyPage(100, 100), 25); }, kBlankPageTolerance, false},
        {"rgb, 24 black of 10000", [] { return withBlack(rgbPage(100, 100), 24); }, kBlankPageTolerance, true},
        {"rgb, 25 black of 10000", [] { return withBlack(rgbPage(100, 100), 25); }, kBlankPageTolerance, false},
        {"1-bit all black", [] { return withBlack(bilevelPage(100, 100), 10000); }, kBlankPageTolerance, true},
        {"grey all black", [] { return greyPage(50, 50, 0); }, kBlankPageTolerance, true},
        {"rgb almost all black", [] { return tenPixelsOf(rgbPage(10, 10, 0), 255, 255, 255); }, 0.1, true},
        {"half black at 0.5", [] { return withBlack(bilevelPage(10, 10), 50); }, 0.5, true},
        {"half black at 0.49", [] { return withBlack(bilevelPage(10, 10), 50); }, 0.49, false},
        {"white at a negative tolerance", [] { return bilevelPage(10, 10); }, -0.5, false},
        {"white at NaN", [] { return bilevelPage(10, 10); }, nan, false},
        {"grey 127 is black", [] { return tenPixelsOf(greyPage(10, 10), 127, 127, 127); }, 0.05, false},
        {"grey 128 is white", [] { return tenPixelsOf(greyPage(10, 10), 128, 128, 128); }, 0.05, true},
        {"rgb 127 grey is black", [] { return tenPixelsOf(rgbPage(10, 10), 127, 127, 127); }, 0.05, false},
        {"rgb 128 grey is white", [] { return tenPixelsOf(rgbPage(10, 10), 128, 128, 128); }, 0.05, true},
        {"pure blue is dark", [] { return tenPixelsOf(rgbPage(10, 10), 0, 0, 255); }, 0.05, false},
        {"yellow is light", [] { return tenPixelsOf(rgbPage(10, 10), 255, 255, 0); }, 0.05, true},
        {"1-bit white, black row padding", [] { return paddedBilevel(true); }, kBlankPageTolerance, true},
        {"1-bit black, white row padding", [] { return paddedBilevel(false); }, kBlankPageTolerance, true},
        {"unmeasurable format at 0.5", sixteenBitGrey, 0.5, false},
        {"unmeasurable format at 2", sixteenBitGrey, 2.0, true},
        {"no pixels at 0.5", [] { return greyPage(0, 0); }, 0.5, false},
        {"too few pixel bytes at 0.5", shortBuffer, 0.5, false},
    };
    for (const SinglePageCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageList pages{c.make()};
        removeBlankPages(pages, c.tolerance);
        EXPECT_EQ(pages.size(), c.deleted ? 0u : 1u);
    }
}

TEST(RemoveBlankPages, DeletesRunsOfBlankPagesAndKeepsTheOthersUnchanged)
{
    // The grey page has 300 black of 1200 pixels (25%), and the colour page has 100 black plus one
    // green of 1200, so both stay. The changed xResolution lets samePage show the fields came
    // through.
    PageImage grey = greyPage(40, 30, 200);
    blacken(grey, 300);
    grey.xResolution = 150;
    PageImage colour = rgbPage(30, 40, 220);
    blacken(colour, 100);
    setPixel(colour, 5, 5, 10, 200, 30);
    const PageImage blank = bilevelPage(100, 100);

    // Seven pages go in. The blank ones, the page with 24 black and the all-black grey page all
    // fall below the tolerance, wherever they stand in the list.
    PageList pages{blank, grey, blank, withBlack(blank, 24), colour, blank, greyPage(10, 10, 0)};
    removeBlankPages(pages, kBlankPageTolerance);

    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(samePage(pages[0], grey));
    EXPECT_TRUE(samePage(pages[1], colour));
}

TEST(RemoveBlankPages, EveryPageBlankLeavesAnEmptyList)
{
    PageList pages{bilevelPage(100, 100), greyPage(20, 20), rgbPage(20, 20, 0)};
    removeBlankPages(pages, kBlankPageTolerance);
    EXPECT_TRUE(pages.empty());
}

TEST(RemoveBlankPages, ZeroToleranceTouchesNothing)
{
    // Even the all-black grey page, whose minority share of 0 would meet a tolerance of 0, and the
    // unmeasurable page must stay.
    const PageList before{bilevelPage(100, 100), greyPage(20, 20, 0), sixteenBitGrey()};
    PageList pages = before;
    removeBlankPages(pages, 0.0);
    ASSERT_EQ(pages.size(), before.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(samePage(pages[i], before[i])) << "page " << i;
}

TEST(DominantColorPercent, IsTheMajorityShareWithWhiteOnATie)
{
    // 30 black of 100 leaves white dominant at 70, 80 black makes black dominant at 80, and an
    // even split gives 50. The result is a percent, unlike the tolerance, and -1 when the format
    // cannot be measured.
    EXPECT_DOUBLE_EQ(dominantColorPercent(withBlack(bilevelPage(10, 10), 30)), 70.0);
    EXPECT_DOUBLE_EQ(dominantColorPercent(withBlack(greyPage(10, 10), 80)), 80.0);
    EXPECT_DOUBLE_EQ(dominantColorPercent(withBlack(rgbPage(10, 10), 50)), 50.0);
    EXPECT_DOUBLE_EQ(dominantColorPercent(sixteenBitGrey()), -1.0);
}
