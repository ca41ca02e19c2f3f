/*
 * Checks decodeTiffPage on small TIFFs written with libtiff. The decoded page keeps the file's bit
 * depth, sample count, row stride and resolutions, and its pixels hold black as zero whatever the
 * photometric tag said. Bytes that are empty, not an image, of an unsupported depth or cut short
 * throw papyra::platform::Exception.
 */
#include <cstdio>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "platform/Exception.h"
#include "renderer/PageDecoder.h"

using namespace papyra::renderer;

namespace {

// A one-strip TIFF of 16 x 2 pixels, written by libtiff to a file and read back.
QByteArray smallTiff(uint16_t bits, uint16_t samples, uint16_t photometric, uint8_t fill)
{
    // The folder and its file are removed when the function returns, so the bytes are read back
    // before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.tif"));
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The x and y resolutions differ, so a decoder that swapped the axes would fail the checks on
    // both.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
    // Rounds bits up to whole bytes: 16 pixels of 1 bit make 2 bytes, and 16 pixels of three 8-bit
    // samples make 48 bytes. These are the strides the cases expect.
    const size_t rowBytes = (16u * bits * samples + 7) / 8;
    std::vector<uint8_t> row(rowBytes, fill);
    for (uint32_t y = 0; y < 2; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

PageImage decode(const QByteArray& bytes)
{
    return decodeTiffPage(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

} // namespace

TEST(PageDecoder, KeepsTheFormatAndStoresBlackAsZero)
{
    struct Case {
        const char* what;
        uint16_t bits, samples, photometric;
        uint8_t fill;
        int stride;
        uint8_t stored;
    };
    // With 0 as white, the 1-bit row 0xF0 is inverted to 0x0F so that black is stored as zero.
    // With 0 as black, and for the 8-bit formats, the bytes are stored as written.
    const Case cases[] = {
        {"1-bit, 0 is black", 1, 1, PHOTOMETRIC_MINISBLACK, 0xF0, 2, 0xF0},
        {"1-bit, 0 is white", 1, 1, PHOTOMETRIC_MINISWHITE, 0xF0, 2, 0x0F},
        {"grey", 8, 1, PHOTOMETRIC_MINISBLACK, 0x40, 16, 0x40},
        {"RGB", 8, 3, PHOTOMETRIC_RGB, 0x40, 48, 0x40},
    };
    for (const Case& c : cases) {
        const PageImage page = decode(smallTiff(c.bits, c.samples, c.photometric, c.fill));
        EXPECT_EQ(page.width, 16) << c.what;
        EXPECT_EQ(page.height, 2) << c.what;
        EXPECT_EQ(page.bitsPerSample, c.bits) << c.what;
        EXPECT_EQ(page.samplesPerPixel, c.samples) << c.what;
        EXPECT_EQ(page.stride, c.stride) << c.what;
        EXPECT_EQ(page.xResolution, 200) << c.what;
        EXPECT_EQ(page.yResolution, 100) << c.what;
        ASSERT_EQ(page.pixels.size(), static_cast<size_t>(2 * c.stride)) << c.what;
        EXPECT_EQ(page.pixels.front(), c.stored) << c.what;
        EXPECT_EQ(page.pixels.back(), c.stored) << c.what;
    }
}

TEST(PageDecoder, RefusesWhatIsNoSupportedImage)
{
    EXPECT_THROW(decode(QByteArray()), papyra::platform::Exception);
    EXPECT_THROW(decode(QByteArray("II*\0garbage", 11)), papyra::platform::Exception);
    // A 16-bit grey file is a valid TIFF but not a supported format.
    EXPECT_THROW(decode(smallTiff(16, 1, PHOTOMETRIC_MINISBLACK, 0)), papyra::platform::Exception);
    const QByteArray whole = smallTiff(8, 1, PHOTOMETRIC_MINISBLACK, 0x40);
    EXPECT_THROW(decode(whole.left(whole.size() / 2)), papyra::platform::Exception) << "truncated";
}
