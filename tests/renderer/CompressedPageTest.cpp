// Pages compressed one by one and then joined into the multi-page file give
// the very bytes that writing the decoded pages row by row gave: the
// reference file was written that way and is kept under tests/data/tiff.

#include <cstdint>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestPages.h"
#include "renderer/BlankPageRemover.h"
#include "renderer/TiffWriter.h"
#include "TestFiles.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

const QString kReference = QStringLiteral(PAPYRA_TEST_DATA_DIR "/tiff/every-depth.tif");

// Deterministic scan-like content: soft gradients, a few hard edges and
// noise, so LZW and Group 4 both see runs and breaks. Sizes give several
// strips to the LZW pages and a row padding to one 1-bit page.
std::uint8_t sampleAt(int x, int y, int channel)
{
    const unsigned noise = (unsigned(x) * 1103515245u + unsigned(y) * 12345u + unsigned(channel) * 2654435761u) >> 27;
    const int edge = ((x / 23 + y / 17) % 3 == 0) ? 0 : 200;
    return std::uint8_t((edge + x / 5 + noise) & 0xFF);
}

PageImage filled(PageImage page)
{
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            if (page.bitsPerSample == 1)
                setBilevel(page, x, y, sampleAt(x, y, 0) >= 128);
            else
                for (int c = 0; c < page.samplesPerPixel; ++c)
                    page.pixels[std::size_t(y) * std::size_t(page.stride) + std::size_t(x * page.samplesPerPixel + c)] = sampleAt(x, y, c);
        }
    return page;
}

PageImage lowDepthPage(int bits)
{
    PageImage page = greyPage(40, 24);
    page.bitsPerSample = bits;
    page.stride = (40 * bits + 7) / 8;
    page.pixels.resize(std::size_t(page.stride) * 24);
    for (std::size_t i = 0; i < page.pixels.size(); ++i)
        page.pixels[i] = std::uint8_t(i * 37 + i / 7);
    return page;
}

PageList everyDepth()
{
    PageImage wide = filled(bilevelPage(1237, 300));
    PageImage padded = filled(bilevelPage(37, 20, 6));
    padded.yResolution = 200;
    PageImage grey = filled(greyPage(400, 420));
    PageImage colour = filled(rgbPage(300, 200));
    colour.xResolution = colour.yResolution = 72;
    return {wide, grey, colour, padded, lowDepthPage(4), lowDepthPage(16)};
}

} // namespace

TEST(CompressedPages, JoinedFileIsByteIdenticalToRowByRowWriting)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    PageList pages = everyDepth();
    // Compressed ahead, as the render does, and the rest by the writer itself.
    for (std::size_t i = 0; i < 3; ++i)
        compressPage(pages[i]);

    writeMultiPageTiff(fileName, pages, {});

    const QByteArray reference = readFile(kReference);
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_TRUE(readFile(fileName) == reference);
}

TEST(CompressedPages, KeepOnlyTheCompressedBytesAndTheirBlankMeasure)
{
    PageImage page = rgbPage(300, 200, 0); // black: blank for the remover
    const std::size_t rawBytes = page.pixels.size();

    compressPage(page);

    EXPECT_TRUE(page.pixels.empty());
    EXPECT_EQ(page.pixels.capacity(), 0u) << "the pixels' memory goes back";
    ASSERT_TRUE(page.compressed);
    EXPECT_LT(page.compressed->size(), rawBytes / 10);
    EXPECT_DOUBLE_EQ(dominantColorPercent(page), 100.0) << "measured before the pixels went";
    compressPage(page); // a second call changes nothing
    EXPECT_TRUE(page.compressed);
}
