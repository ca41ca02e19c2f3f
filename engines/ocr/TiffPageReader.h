#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

struct Pix;
struct tiff;

namespace papyra::ocr {

// Reads pages of a multi-page TIFF one at a time, so memory stays bounded by the
// page in hand. Each recogniser thread owns its own reader: a libtiff handle is
// not safe to share. libtiff's messages go to the reader, not to stderr.
class TiffPageReader
{
public:
    static constexpr int kDefaultResolution = 300;

    explicit TiffPageReader(const std::string& path);
    ~TiffPageReader();
    TiffPageReader(const TiffPageReader&) = delete;
    TiffPageReader& operator=(const TiffPageReader&) = delete;

    bool isOpen() const { return m_tiff != nullptr; }
    // Walks every directory and checks that each one describes an image we can
    // read; -1 for a damaged file (a directory chain that breaks off included)
    // or one without pages.
    int validatePages();
    // The page as a leptonica image of 1, 8 or 32 bits with square pixels and
    // its resolution set; nullptr on failure (see lastError()).
    Pix* readPage(int index);
    const std::string& lastError() const { return m_error; }

private:
    static int onMessage(struct tiff*, void* user, const char* module, const char* fmt, va_list ap);
    bool currentPageIsReadable();
    Pix* readCurrentPage();
    bool copyScanlines(Pix* pix, std::size_t rowBytes);
    Pix* readBilevel(int width, int height, bool minIsBlack);
    Pix* readGrey(int width, int height, bool minIsWhite);
    Pix* readRgb(int width, int height);
    Pix* readAsRgba(int width, int height);
    int resolution(float* xres, float* yres);

    struct tiff* m_tiff = nullptr;
    std::string m_error;
};

} // namespace papyra::ocr
