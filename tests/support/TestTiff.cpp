/*
 * Draws text pages with Qt and writes them as multi-page TIFFs through libtiff. For each page,
 * writeTiff converts the image to 32-bit RGB and sets the tags for its TiffFormat through
 * setFormatFields and setCommonFields. It then packs and writes every scanline with row and closes
 * the page with TIFFWriteDirectory. Tags have to be set before the first scanline of each page.
 */
#include "TestTiff.h"

#include <QFont>
#include <QPainter>

#include <tiffio.h>

namespace papyra::testing {

QImage drawText(const QStringList& lines, int width, int height, bool colourful)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colourful ? QColor(255, 244, 214) : QColor(Qt::white));
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(58); // about 14 pt at 300 dpi
    painter.setFont(font);
    painter.setPen(colourful ? QColor(20, 40, 140) : QColor(Qt::black));
    // Baselines start at y = 120 and step 110 pixels, so the default 560-pixel height holds four
    // lines at 120, 230, 340 and 450; later lines fall off the bottom.
    int y = 120;
    for (const QString& line : lines) {
        painter.drawText(100, y, line);
        y += 110;
    }
    return image;
}

QImage blankImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

namespace {

void setCommonFields(TIFF* tif, const TiffPage& page, int bitsPerSample, int samples, int photometric, int compression)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    if (page.withResolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xDpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yDpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // Must come last: libtiff derives the default strip height from the width, bit depth and
    // sample count already set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
}

std::vector<uint8_t> row(const QImage& image, int y, TiffFormat format)
{
    const int width = image.width();
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    std::vector<uint8_t> out;
    switch (format) {
    case TiffFormat::Bilevel:
    case TiffFormat::BilevelMinIsBlack: {
        // Eight pixels per byte, leftmost in the high bit, with rows padded to whole bytes: width
        // 10 gives 2 bytes, and pixel 9 sets 0x40 in byte 1. Gray below 128 counts as dark.
        // MinIsWhite sets bits for dark pixels and MinIsBlack for light ones, so both read as the
        // same picture.
        out.assign(size_t((width + 7) / 8), 0);
        const bool blackIsOne = format == TiffFormat::Bilevel;
        for (int x = 0; x < width; ++x) {
            const bool dark = qGray(pixels[x]) < 128;
            if (dark == blackIsOne)
                out[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        break;
    }
    case TiffFormat::Grey:
        for (int x = 0; x < width; ++x)
            out.push_back(uint8_t(qGray(pixels[x])));
        break;
    case TiffFormat::Grey16:
        for (int x = 0; x < width; ++x) {
            // Multiplying by 257 spreads 0..255 over the full 16-bit range, so 255 becomes 65535.
            const uint16_t v = uint16_t(qGray(pixels[x]) * 257);
            out.push_back(uint8_t(v & 0xFF)); // native little-endian file
            out.push_back(uint8_t(v >> 8));
        }
        break;
    case TiffFormat::Rgb:
    case TiffFormat::RgbJpeg:
        for (int x = 0; x < width; ++x) {
            // R, G and B are interleaved per pixel to match PLANARCONFIG_CONTIG.
            out.push_back(uint8_t(qRed(pixels[x])));
            out.push_back(uint8_t(qGreen(pixels[x])));
            out.push_back(uint8_t(qBlue(pixels[x])));
        }
        break;
    }
    return out;
}

void setFormatFields(TIFF* tif, const TiffPage& page)
{
    switch (page.format) {
    case TiffFormat::Bilevel:
        setCommonFields(tif, page, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
        break;
    case TiffFormat::BilevelMinIsBlack:
        setCommonFields(tif, page, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4);
        break;
    case TiffFormat::Grey:
        setCommonFields(tif, page, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        break;
    case TiffFormat::Grey16:
        setCommonFields(tif, page, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        break;
    case TiffFormat::Rgb:
        setCommonFields(tif, page, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        break;
    case TiffFormat::RgbJpeg:
        setCommonFields(tif, page, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
        // With JPEGCOLORMODE_RGB, libtiff takes RGB scanlines and converts them to YCbCr itself.
        // The strip height of 16 replaces the default set in setCommonFields.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        break;
    }
}

} // namespace

bool writeTiff(const QString& path, const std::vector<TiffPage>& pages)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const TiffPage& page : pages) {
        // row reads scanlines as QRgb, so every image is converted to RGB32 first, whatever its
        // source format.
        const QImage image = page.image.convertToFormat(QImage::Format_RGB32);
        setFormatFields(tif, page);
        // After a failed scanline the remaining rows are skipped, and no directory is written for
        // this page or any later one. The file is still closed and false is returned.
        for (int y = 0; ok && y < image.height(); ++y) {
            std::vector<uint8_t> line = row(image, y, page.format);
            ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace papyra::testing
