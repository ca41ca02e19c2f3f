#include "renderer/PageDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "platform/Exception.h"

namespace papyra::renderer {

namespace {

struct MemoryView {
    const std::uint8_t* data = nullptr;
    toff_t size = 0;
    toff_t position = 0;
};

tsize_t readView(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* view = static_cast<MemoryView*>(handle);
    if (view->position >= view->size)
        return 0;
    const toff_t count = std::min<toff_t>(static_cast<toff_t>(size), view->size - view->position);
    std::memcpy(buffer, view->data + view->position, count);
    view->position += count;
    return static_cast<tsize_t>(count);
}

tsize_t writeNothing(thandle_t, tdata_t, tsize_t)
{
    return -1;
}

toff_t seekView(thandle_t handle, toff_t offset, int whence)
{
    auto* view = static_cast<MemoryView*>(handle);
    toff_t base = whence == SEEK_CUR ? view->position : whence == SEEK_END ? view->size : 0;
    view->position = base + offset;
    return view->position;
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t viewSize(thandle_t handle)
{
    return static_cast<MemoryView*>(handle)->size;
}

// Lets libtiff read strips straight from the buffer.
int mapView(thandle_t handle, tdata_t* base, toff_t* size)
{
    auto* view = static_cast<MemoryView*>(handle);
    *base = const_cast<std::uint8_t*>(view->data);
    *size = view->size;
    return 1;
}

void unmapView(thandle_t, tdata_t, toff_t) {}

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
    MemoryView view{data, static_cast<toff_t>(size), 0};
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpen("page", "r", &view, readView, writeNothing, seekView, closeNothing, viewSize, mapView, unmapView));
    if (!tiff)
        fail();

    uint32_t width = 0, height = 0;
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
    page.stride = static_cast<int>((static_cast<std::size_t>(width) * bits * samples + 7) / 8);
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
