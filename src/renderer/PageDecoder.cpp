/*
 * Decodes one in-memory TIFF page into a PageImage. It opens the bytes through a TiffMemoryStream,
 * reads the tags, checks the format against the three supported layouts and copies each scanline
 * into pixels. Every rejection goes through fail(), and the unique_ptr closes the TIFF on every
 * path.
 */
#include "renderer/PageDecoder.h"

#include <memory>

#include <tiffio.h>

#include "pdf/TiffMemoryStream.h"
#include "platform/Exception.h"

namespace papyra::renderer {

namespace {

[[noreturn]] void fail()
{
    throw papyra::platform::Exception(QStringLiteral("The rendered page image cannot be decoded"));
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

} // namespace

PageImage decodeTiffPage(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        fail();
    tiffmemory::TiffMemoryStream stream(data, size);
    std::unique_ptr<TIFF, TiffCloser> tiff(stream.open("page", "r"));
    if (!tiff)
        fail();

    uint32_t width = 0, height = 0;
    // These initial values stand when a tag is absent: TIFFGetField leaves its output untouched
    // then, so an untagged page counts as MinIsBlack at 0 dpi.
    uint16_t bits = 0, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    float xRes = 0, yRes = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xRes);
    TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yRes);

    const bool supported = (bits == 1 && samples == 1) || (bits == 8 && (samples == 1 || samples == 3));
    if (!supported || width == 0 || height == 0 || planar != PLANARCONFIG_CONTIG)
        fail();

    PageImage page;
    page.width = static_cast<int>(width);
    page.height = static_cast<int>(height);
    page.xResolution = xRes;
    page.yResolution = yRes;
    page.bitsPerSample = bits;
    page.samplesPerPixel = samples;
    // Row bytes are rounded up to whole bytes: a 1-bit page 1700 wide gives (1700 + 7) / 8 = 213,
    // and an RGB page 100 wide gives 300.
    page.stride = static_cast<int>((static_cast<std::size_t>(width) * bits * samples + 7) / 8);
    // The row-by-row copy below assumes libtiff's scanline size equals this stride; any other
    // layout is rejected.
    if (TIFFScanlineSize(tiff.get()) != page.stride)
        fail();
    page.pixels.resize(static_cast<std::size_t>(page.stride) * height);
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(tiff.get(), page.pixels.data() + static_cast<std::size_t>(y) * page.stride, y, 0) != 1)
            fail();
    // Grey and black-and-white pages are kept with 0 = black.
    if (samples == 1 && photometric == PHOTOMETRIC_MINISWHITE)
        for (auto& byte : page.pixels)
            byte = static_cast<std::uint8_t>(~byte);
    return page;
}

} // namespace papyra::renderer
