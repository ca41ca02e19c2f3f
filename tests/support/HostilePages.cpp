/*
 * Builds PDF pages that make a renderer do an enormous amount of work from a small file. Each
 * builder adds its supporting objects to the TestPdf and returns the page that uses them. The
 * objects pushed into extraObjects are referred to as 1000 0 R onward, in push order, so a
 * document can take only one of these builders; two would claim the same object numbers.
 */
#include "HostilePages.h"

#include <string>

#include <QtGlobal>

namespace papyra::testing {

namespace {

// Most significant byte first; each char cast keeps only the low eight bits of its shift.
std::string bigEndian32(quint32 value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A JBIG2 segment header: number, type, no referred-to segments, page 1, data length.
std::string jbig2Segment(quint32 number, char type, const std::string& data)
{
    // The header before the data is always eleven bytes: four for the number, one each for type,
    // referral count and page, and four for the length, which counts the data alone.
    return bigEndian32(number) + type + '\0' + '\1' + bigEndian32(static_cast<quint32>(data.size())) + data;
}

} // namespace

TestPage tinyStepPattern(TestPdf& pdf)
{
    // One rectangle a thousandth of a point square, the same size as BBox, XStep and YStep, so the
    // cells tile without gaps.
    const std::string cell = "0 0 0.001 0.001 re f";
    pdf.extraObjects.push_back("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.001 0.001] /XStep 0.001 /YStep 0.001 "
                               "/Resources << >> /Length "
                               + std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream");
    TestPage page;
    // 1000 0 R is the pattern pushed above, the first extra object.
    page.extraResources = "/Pattern << /P1 1000 0 R >>";
    page.extraContent = "/Pattern cs /P1 scn 0 0 595 842 re f\n";
    return page;
}

TestPage hugeContentStream(TestPdf&)
{
    TestPage page;
    std::string fill = "0 0 595 842 re f\n";
    // Reserving the final size up front, 17 bytes times 200000 (3.4 MB), keeps the loop from
    // regrowing the string.
    page.extraContent.reserve(fill.size() * 200000);
    for (int i = 0; i < 200000; ++i)
        page.extraContent += fill;
    return page;
}

TestPage sharedFieldChildren(TestPdf& pdf)
{
    constexpr int kLevels = 40;
    // Level n is object 1000 + n; object 1000 + kLevels, the next one pushed after the loop, is
    // the widget.
    auto ref = [](int level) { return std::to_string(1000 + level) + " 0 R"; };
    for (int level = 0; level < kLevels; ++level) {
        const std::string parent = level > 0 ? " /Parent " + ref(level - 1) : "";
        // Both Kids entries name the same next level, so the number of paths doubles at each
        // level, 2^40 from the root. The last level's Kids point at object 1040, the widget
        // itself.
        pdf.extraObjects.push_back("<< /T (f" + std::to_string(level) + ") /FT /Tx" + parent + " /Kids [" + ref(level + 1) + " "
                                   + ref(level + 1) + "] >>");
    }
    pdf.extraObjects.push_back("<< /Type /Annot /Subtype /Widget /Parent " + ref(kLevels - 1) + " /Rect [10 10 100 30] >>");
    // Only the root field is listed in /Fields; every deeper level is reached through Kids alone.
    pdf.extraCatalogKeys = "/AcroForm << /Fields [" + ref(0) + "] >>";
    TestPage page;
    page.extraPageKeys = "/Annots [" + ref(kLevels) + "]";
    return page;
}

TestPage enormousJbig2Region(TestPdf& pdf)
{
    const std::string zero = bigEndian32(0);
    // Page information: width, height, resolutions, flags, striping.
    const std::string pageInfo = bigEndian32(100) + bigEndian32(100) + zero + zero + std::string(3, '\0');
    // Region: width, height, x, y, combination; generic flags (template 0,
    // arithmetic, no typical prediction); the four adaptive pixels; data.
    const std::string region = bigEndian32(100000) + bigEndian32(100000) + zero + zero + '\0' + '\0'
        + std::string("\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE", 8) + std::string(16, '\0');
    // Segment 0 carries the 100 x 100 page information and segment 1 the region of 100000 x
    // 100000, whose coded data is just 16 zero bytes.
    const std::string data = jbig2Segment(0, 48, pageInfo) + jbig2Segment(1, 38, region);
    // The image dictionary declares 100 x 100 to agree with the page information, so only the
    // region header is out of proportion.
    pdf.extraObjects.push_back("<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ImageMask true /Filter /JBIG2Decode /Length "
                               + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    TestPage page;
    page.extraResources = "/XObject << /J 1000 0 R >>";
    // Scales the unit image space over the whole 595 x 842 point page, so the image is drawn and
    // its stream decoded.
    page.extraContent = "q 595 0 0 842 0 0 cm /J Do Q\n";
    return page;
}

} // namespace papyra::testing
