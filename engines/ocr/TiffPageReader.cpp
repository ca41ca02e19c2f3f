/*
 * Reads the pages of a multi-page TIFF through libtiff and turns each into a Leptonica Pix with
 * square pixels and a resolution set. Errors libtiff reports go into m_error through the handler
 * registered at open, and each failing step sets its own message there too. validatePages walks
 * the whole directory chain once and checks every page's size and sample layout. readPage seeks to
 * one page and checks it the same way. It then lets readCurrentPage pick a decoder by layout and
 * resamples pages whose pixels are not square. Every call moves the open file's current directory.
 */
#include "TiffPageReader.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <leptonica/allheaders.h>
#include <tiffio.h>

namespace papyra::ocr {

namespace {

// Far beyond any page the converter renders (A0 at 600 dpi is about 560 Mpx),
// yet small enough that a forged header cannot make us allocate gigabytes.
constexpr double kMaxPixels = 600.0 * 1000 * 1000;

} // namespace

TiffPageReader::TiffPageReader(const std::string& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Only the error handler gets this object as user data, so onMessage can tell warnings apart
    // by their null user data.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffPageReader::onMessage, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffPageReader::onMessage, nullptr);
    m_tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    // libtiff may already have described the failure through the handler; the generic message is
    // set only when it has not.
    if (!m_tiff && m_error.empty())
        m_error = "cannot open " + path;
}

TiffPageReader::~TiffPageReader()
{
    if (m_tiff)
        TIFFClose(m_tiff);
}

int TiffPageReader::onMessage(struct tiff*, void* user, const char* module, const char* fmt, va_list ap)
{
    // Warnings (user == nullptr) are dropped: real files carry unknown tags all the time.
    if (!user)
        return 1;
    char text[512];
    // Longer messages are cut to fit the 512-byte buffer.
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* self = static_cast<TiffPageReader*>(user);
    // A later error replaces an earlier one, so m_error holds the most recent message.
    self->m_error = std::string(module ? module : "TIFF") + ": " + text;
    return 1;
}

int TiffPageReader::validatePages()
{
    if (!m_tiff)
        return -1;
    const tdir_t expected = TIFFNumberOfDirectories(m_tiff);
    // A file with no directory, or whose first directory cannot be loaded, counts as having no
    // pages.
    if (expected == 0 || !TIFFSetDirectory(m_tiff, 0))
        return -1;
    int pages = 0;
    for (;;) {
        // Every page passes the same checks readPage applies, so a file that validates has no page
        // readPage refuses for its size or sample layout.
        if (!currentPageIsReadable())
            return -1;
        ++pages;
        // Only a next-directory offset of zero ends the chain: a cut file
        // ends it early too, with an error both counts would otherwise miss.
        if (TIFFLastDirectory(m_tiff))
            break;
        if (!TIFFReadDirectory(m_tiff)) {
            m_error = "damaged directory chain after page " + std::to_string(pages);
            return -1;
        }
    }
    // For example, libtiff counting 10 directories while the walk reaches only 7 fails here.
    if (pages != static_cast<int>(expected)) {
        m_error = "damaged directory chain";
        return -1;
    }
    // The number of pages; every failure above returns -1 instead.
    return pages;
}

bool TiffPageReader::currentPageIsReadable()
{
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1;
    TIFFGetField(m_tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(m_tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // The product is taken in double so it cannot wrap in 32 bits. For example, 40000 x 20000 is
    // 800 Mpx, above the 600 Mpx limit, and is refused. A missing size tag leaves 0 and is refused
    // too.
    if (width == 0 || height == 0 || double(width) * height > kMaxPixels) {
        m_error = "page without a usable size";
        return false;
    }
    // Other depths are refused here. Accepted ones that no direct decoder matches, such as 16
    // bits, still reach readAsRgba.
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) {
        m_error = "unsupported bits per sample";
        return false;
    }
    if (spp < 1 || spp > 4) {
        m_error = "unsupported samples per pixel";
        return false;
    }
    return true;
}

Pix* TiffPageReader::readPage(int index)
{
    if (!m_tiff)
        return nullptr;
    // The message counts pages from one: index 4 reports "no page 5".
    if (index < 0 || !TIFFSetDirectory(m_tiff, static_cast<tdir_t>(index))) {
        m_error = "no page " + std::to_string(index + 1);
        return nullptr;
    }
    if (!currentPageIsReadable())
        return nullptr;
    Pix* pix = readCurrentPage();
    if (!pix)
        return nullptr;

    float xres = 0, yres = 0;
    resolution(&xres, &yres);
    // The 0.5 dpi tolerance absorbs rounding, so 299.8 by 300 counts as square.
    if (std::fabs(xres - yres) > 0.5f) {
        // Fax pages (204 x 98 dpi) and the like: the recogniser and the PDF page
        // both assume square pixels, so stretch the coarser axis.
        const float target = std::max(xres, yres);
        // For 204 x 98 dpi the target is 204, the x factor 1 and the y factor about 2.08, so a
        // 1728 x 1078 fax page becomes about 1728 x 2244.
        Pix* square = pixScale(pix, target / xres, target / yres);
        pixDestroy(&pix);
        if (!square) {
            m_error = "cannot resample page to square pixels";
            return nullptr;
        }
        pix = square;
        xres = yres = target;
    }
    // Both axes now hold the same value, and the Pix gets it rounded on both, which RecognitionJob
    // reads back with pixGetYRes.
    const int dpi = static_cast<int>(std::lround(yres));
    pixSetResolution(pix, dpi, dpi);
    return pix;
}

// Resolution in dots per inch; the default when the page carries none.
int TiffPageReader::resolution(float* xres, float* yres)
{
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    float x = 0, y = 0;
    const bool hasX = TIFFGetField(m_tiff, TIFFTAG_XRESOLUTION, &x) && std::isfinite(x) && x > 0;
    const bool hasY = TIFFGetField(m_tiff, TIFFTAG_YRESOLUTION, &y) && std::isfinite(y) && y > 0;
    // RESUNIT_NONE gives only an aspect ratio, not a physical size, so both axes take the default,
    // as they do when neither tag holds a positive finite value.
    if (unit == RESUNIT_NONE || (!hasX && !hasY)) {
        *xres = *yres = kDefaultResolution;
        return kDefaultResolution;
    }
    // One missing axis copies the other: only 300 on y gives 300 x 300.
    if (!hasX)
        x = y;
    if (!hasY)
        y = x;
    // A value in pixels per centimetre is turned into dpi: 80 per cm gives 203.2 dpi.
    if (unit == RESUNIT_CENTIMETER) {
        x *= 2.54f;
        y *= 2.54f;
    }
    // Values outside anything a scanner or renderer produces are treated as missing.
    if (x < 10 || y < 10 || x > 10000 || y > 10000)
        x = y = kDefaultResolution;
    *xres = x;
    *yres = y;
    // The rounded y value; readPage uses only the two outputs.
    return static_cast<int>(std::lround(y));
}

Pix* TiffPageReader::readCurrentPage()
{
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(m_tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(m_tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_COMPRESSION, &compression);
    // Without the tag, three or more samples are taken as RGB and anything else as MinIsWhite.
    if (!TIFFGetField(m_tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // The direct decoders read interleaved samples line by line, so tiled or planar pages always
    // take the RGBA path.
    const bool scanlines = !TIFFIsTiled(m_tiff) && planar == PLANARCONFIG_CONTIG;
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (scanlines && spp == 1 && bps == 1 && grey)
        return readBilevel(w, h, photometric == PHOTOMETRIC_MINISBLACK);
    if (scanlines && spp == 1 && bps == 8 && grey)
        return readGrey(w, h, photometric == PHOTOMETRIC_MINISWHITE);
    if (scanlines && spp == 3 && bps == 8 && photometric == PHOTOMETRIC_RGB)
        return readRgb(w, h);
    if (scanlines && spp == 3 && bps == 8 && photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // JPEGCOLORMODE_RGB makes libtiff's JPEG codec convert YCbCr to RGB while decoding, so the
        // scanlines arrive as plain RGB triples for readRgb.
        TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        return readRgb(w, h);
    }
    // 16-bit, palette, CMYK, tiled, planar: libtiff turns anything else into RGBA.
    return readAsRgba(w, h);
}

// Copies every scanline into the rows of pix, at most rowBytes a row; false
// when a line cannot be read.
bool TiffPageReader::copyScanlines(Pix* pix, size_t rowBytes)
{
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(m_tiff)));
    // The copy takes the smaller of the scanline and the row. A 1-bit page 2481 pixels wide has a
    // 311-byte line and 78 words, 312 bytes, per row, so 311 bytes are copied.
    const size_t copy = std::min(line.size(), rowBytes);
    const int height = int(pixGetHeight(pix));
    for (int y = 0; y < height; ++y) {
        // Lines are read in order from 0, as libtiff requires for compressed strips.
        if (TIFFReadScanline(m_tiff, line.data(), static_cast<uint32_t>(y), 0) < 0)
            return false;
        // Rows lie wpl 32-bit words apart, so row y starts y * wpl words into the data.
        std::memcpy(pixGetData(pix) + y * pixGetWpl(pix), line.data(), copy);
    }
    // Leptonica keeps pixels in 32-bit words, first pixel in the high bits.
    pixEndianByteSwap(pix);
    return true;
}

Pix* TiffPageReader::readBilevel(int width, int height, bool minIsBlack)
{
    Pix* pix = pixCreate(width, height, 1);
    if (!pix)
        return nullptr;
    // At 1 bit a pixel the copy may fill the whole padded row of wpl words.
    if (!copyScanlines(pix, 4 * size_t(pixGetWpl(pix)))) {
        pixDestroy(&pix);
        return nullptr;
    }
    // Leptonica's 1 is black, as with MinIsWhite.
    if (minIsBlack)
        pixInvert(pix, pix);
    return pix;
}

Pix* TiffPageReader::readGrey(int width, int height, bool minIsWhite)
{
    Pix* pix = pixCreate(width, height, 8);
    if (!pix)
        return nullptr;
    // At 8 bits a pixel a row holds exactly width bytes.
    if (!copyScanlines(pix, size_t(width))) {
        pixDestroy(&pix);
        return nullptr;
    }
    // Leptonica's 8-bit 0 is black, as with MinIsBlack, so MinIsWhite pages are inverted.
    if (minIsWhite)
        pixInvert(pix, pix);
    return pix;
}

Pix* TiffPageReader::readRgb(int width, int height)
{
    Pix* pix = pixCreate(width, height, 32);
    if (!pix)
        return nullptr;
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(m_tiff)));
    // A scanline shorter than three bytes a pixel is refused, so the loop below never reads past
    // the line.
    if (line.size() < size_t(width) * 3) {
        pixDestroy(&pix);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        if (TIFFReadScanline(m_tiff, line.data(), static_cast<uint32_t>(y), 0) < 0) {
            pixDestroy(&pix);
            return nullptr;
        }
        l_uint32* out = pixGetData(pix) + y * pixGetWpl(pix);
        const unsigned char* in = line.data();
        for (int x = 0; x < width; ++x, in += 3)
            composeRGBPixel(in[0], in[1], in[2], out + x);
    }
    return pix;
}

Pix* TiffPageReader::readAsRgba(int width, int height)
{
    std::vector<uint32_t> raster(size_t(width) * size_t(height));
    // ORIENTATION_TOPLEFT puts the top row first, as in the Pix. With the last argument 0 libtiff
    // keeps decoding past a damaged part instead of stopping at the first error.
    if (!TIFFReadRGBAImageOriented(m_tiff, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                   raster.data(), ORIENTATION_TOPLEFT, 0))
        return nullptr;
    Pix* pix = pixCreate(width, height, 32);
    if (!pix)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        l_uint32* out = pixGetData(pix) + y * pixGetWpl(pix);
        const uint32_t* in = raster.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            // Transparent areas are paper: composite onto white.
            const unsigned a = TIFFGetA(in[x]);
            // Each channel is blended onto white by alpha: a = 0 gives 255, a = 255 keeps c, and a
            // = 128 with c = 100 gives 177.
            auto over = [a](unsigned c) { return static_cast<l_int32>((c * a + 255 * (255 - a)) / 255); };
            composeRGBPixel(over(TIFFGetR(in[x])), over(TIFFGetG(in[x])), over(TIFFGetB(in[x])), out + x);
        }
    }
    return pix;
}

} // namespace papyra::ocr
