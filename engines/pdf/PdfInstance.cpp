/*
 * Wraps a poppler PDFDoc behind a page-by-page API. openImportFile opens and checks the file,
 * importPdfFile makes its pages count, editPage selects the page that pageWidth, pageHeight and
 * parseContent work on, and renderPage draws a page through splash into a TIFF kept in m_image
 * until freed. Text and document-info results are converted to UTF-16 in m_text, so a pointer
 * handed out stays valid only until the next call that rewrites it. Every page drawing runs under
 * a PageWatch built from the abort callback and time limit, and reported errors go through fail to
 * the error callback.
 */
#include "PdfInstance.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <sys/stat.h>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <splash/SplashBitmap.h>

#include "ImageScanner.h"
#include "PopplerSetup.h"
#include "RenderDevice.h"
#include "TextDevice.h"
#include "TextCodec.h"
#include "TiffEncoder.h"

namespace {

// A page above this many pixels is refused rather than rendered: splash
// silently gives a 1 x 1 bitmap when its allocation fails. A0 at 300 dpi
// needs about 140 million.
constexpr double kMaxPixels = 160e6;
// Passed as the last argument of every error callback call made by fail.
constexpr int kErrType = 1;

// Maps a document-info item to its Info dictionary key; any other item gives null, which docInfo
// answers with 0.
const char* docInfoKey(int item)
{
    switch (item) {
    case diAuthor: return "Author";
    case diCreator: return "Creator";
    case diKeywords: return "Keywords";
    case diProducer: return "Producer";
    case diSubject: return "Subject";
    case diTitle: return "Title";
    case diCompany: return "Company";
    case diCreationDate: return "CreationDate";
    default: return nullptr;
    }
}

// Annotation filter for displayPage: returning false for each annotation keeps every annotation
// out of the image scan.
bool skipAnnotations(Annot*, void*)
{
    return false;
}

// poppler keeps /Rotate modulo 360 but draws only quarter turns: any
// other angle (45, or what a huge value leaves) is drawn upright.
int drawnRotation(Page* page)
{
    const int rotate = page->getRotate();
    return rotate % 90 == 0 ? rotate : 0;
}

// Page size in points as displayed: crop box, then rotation.
void displayedSize(Page* page, double& width, double& height)
{
    width = page->getCropWidth();
    height = page->getCropHeight();
    // At 90 or 270 degrees the page lies on its side, so a 612 x 792 crop box is reported as 792 x
    // 612.
    if (drawnRotation(page) % 180 != 0)
        std::swap(width, height);
}

// Packs a one-byte-per-pixel Mono8 bitmap into 1 bit per pixel: a sample of 128 or more becomes a
// set bit, so set means white. Rows are padded to whole bytes; a width of 10 gives a stride of 2,
// with the last six bits of each row left 0.
std::vector<uint8_t> thresholdToBits(const SplashBitmap& bitmap)
{
    const int width = bitmap.getWidth();
    const int height = bitmap.getHeight();
    const size_t stride = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> bits(stride * static_cast<size_t>(height), 0);
    const uint8_t* src = bitmap.getDataPtr();
    for (int y = 0; y < height; ++y) {
        // Splash rows may be padded, so getRowSize, not the width, steps between source rows.
        const uint8_t* row = src + static_cast<size_t>(y) * bitmap.getRowSize();
        uint8_t* out = bits.data() + static_cast<size_t>(y) * stride;
        // Pixel x lands in byte x / 8 at mask 0x80 >> (x % 8): x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < width; ++x)
            if (row[x] >= 128)
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return bits;
}

} // namespace

PdfInstance::PdfInstance()
{
    // Poppler's process-wide state must exist before this instance opens any document.
    dynapdf::ensurePopplerReady();
}

PdfInstance::~PdfInstance() = default;

void PdfInstance::setErrorProc(const void* data, TErrorProc proc)
{
    m_errorData = data;
    m_errorProc = proc;
}

void PdfInstance::setAbortProc(const void* data, TAbortProc proc)
{
    m_abortData = data;
    m_abortProc = proc;
}

dynapdf::PageWatch PdfInstance::pageWatch() const
{
    return dynapdf::PageWatch(m_abortProc, m_abortData, m_pageTimeLimit);
}

bool PdfInstance::fail(int code, const std::string& message)
{
    // Without an error callback the message is dropped and only false reaches the caller.
    if (m_errorProc)
        m_errorProc(m_errorData, code, message.c_str(), kErrType);
    return false;
}

void PdfInstance::createNewPdf()
{
    freePdf();
}

int PdfInstance::openImportFile(const char16_t* fileName, const char16_t* password)
{
    // Any earlier document is dropped first, so a failed open leaves none and pageCount returns 0.
    m_source.reset();
    m_imported = false;
    const std::string path = dynapdf::utf16ToUtf8(fileName);
    struct stat info {};
    // stat separates a missing path (open error) from one that is not a regular file before
    // poppler reads it.
    if (::stat(path.c_str(), &info) != 0)
        return PDF_ERR_OPEN_FILE;
    // poppler calls a folder a damaged file; it is not one.
    if (!S_ISREG(info.st_mode))
        return PDF_ERR_NOT_A_FILE;
    std::optional<GooString> secret;
    // An empty password is passed as none; the same one serves as owner and user password.
    if (password && *password)
        secret = GooString(dynapdf::utf16ToUtf8(password));
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), secret, secret);
    if (!doc->isOk()) {
        switch (doc->getErrorCode()) {
        case errEncrypted: return PDF_ERR_ENCRYPTED;
        case errOpenFile: return PDF_ERR_OPEN_FILE;
        default: return PDF_ERR_DAMAGED;
        }
    }
    // A document with zero pages is refused and not kept.
    if (doc->getNumPages() <= 0)
        return PDF_ERR_NO_PAGES;
    m_source = std::move(doc);
    return 0;
}

int PdfInstance::importPdfFile()
{
    // -1 while no document is open; otherwise the page count, which pageCount reports from now on.
    if (!m_source)
        return -1;
    m_imported = true;
    return m_source->getNumPages();
}

int PdfInstance::pageCount() const
{
    // Pages count only after importPdfFile; an opened but not imported document reports 0.
    return m_imported && m_source ? m_source->getNumPages() : 0;
}

bool PdfInstance::checkPage(int pageNum, const char* operation)
{
    // Valid pages run from 1 to pageCount and must load; a failure names the operation, e.g.
    // "EditPage: page 0 does not exist".
    if (pageNum >= 1 && pageNum <= pageCount() && m_source->getPage(pageNum))
        return true;
    return fail(-1, std::string(operation) + ": page " + std::to_string(pageNum) + " does not exist");
}

bool PdfInstance::extractText(uint32_t pageNum, const char16_t** text, uint32_t* length)
{
    // The outputs point at an empty text first, so every failing path still hands back a valid
    // empty string.
    m_text.clear();
    *text = m_text.c_str();
    *length = 0;
    const int page = static_cast<int>(pageNum);
    // A bad page here returns false without calling the error callback.
    if (page < 1 || page > pageCount() || !m_source->getPage(page))
        return false;
    dynapdf::TextDevice dev;
    if (!dev.isOk())
        return false;
    dynapdf::PageWatch watch = pageWatch();
    // At 72 dpi one unit is one point; the page is read with no extra rotation, cropped, and
    // checked against the watch.
    m_source->displayPage(&dev, page, 72, 72, 0, false, true, false, dynapdf::PageWatch::abortCheck, &watch);
    // A stop by the abort callback or the time limit is error -5 with the watch's reason, and no
    // partial text is returned.
    if (watch.stopped())
        return fail(-5, watch.reason(page));
    // The rectangle of plus or minus 1e9 points takes in all text on the page.
    std::unique_ptr<GooString> utf8(dev.getText(-1e9, -1e9, 1e9, 1e9));
    if (!utf8)
        return false;
    m_text = dynapdf::utf8ToUtf16(utf8->toStr());
    *text = m_text.c_str();
    *length = static_cast<uint32_t>(m_text.size());
    return true;
}

int PdfInstance::docInfo(int item, const char16_t** value)
{
    *value = nullptr;
    const char* key = docInfoKey(item);
    // Works on any opened document, imported or not; an unknown item or no document gives 0 and
    // null.
    if (!key || !m_source)
        return 0;
    std::unique_ptr<GooString> raw = m_source->getDocInfoStringEntry(key);
    if (!raw)
        return 0;
    // Info strings may be PDFDocEncoding or UTF-16, so they are decoded as PDF text strings rather
    // than as UTF-8.
    m_text = dynapdf::pdfTextToUtf16(raw->toStr());
    *value = m_text.c_str();
    // The length is counted up to the first zero unit of the decoded text.
    return static_cast<int>(std::char_traits<char16_t>::length(m_text.c_str()));
}

bool PdfInstance::editPage(int pageNum)
{
    // A failed check leaves no page open rather than the previous one.
    m_openPage = 0;
    if (!checkPage(pageNum, "EditPage"))
        return false;
    m_openPage = pageNum;
    return true;
}

std::pair<double, double> PdfInstance::openPageSize() const
{
    double width = 0, height = 0;
    if (m_openPage)
        displayedSize(m_source->getPage(m_openPage), width, height);
    return {width, height};
}

double PdfInstance::pageWidth() const
{
    return openPageSize().first;
}

double PdfInstance::pageHeight() const
{
    return openPageSize().second;
}

bool PdfInstance::scanImages(int pageNum, const std::function<void(const TPDFImage&)>& sink)
{
    // Images found while the page is drawn at 72 dpi go to sink; annotations are skipped, so only
    // page content is reported.
    dynapdf::ImageScanner scanner(sink);
    dynapdf::PageWatch watch = pageWatch();
    m_source->displayPage(&scanner, pageNum, 72, 72, 0, false, true, false, dynapdf::PageWatch::abortCheck, &watch, skipAnnotations,
                          nullptr);
    if (watch.stopped())
        return fail(-5, watch.reason(pageNum));
    return true;
}

bool PdfInstance::parseContent(const void* userData, const TPDFParseInterface* stack)
{
    if (!m_openPage)
        return fail(-1, "ParseContent: no page is open");
    // Images reach the caller's InsertImage when one is given; without it the page is still
    // scanned.
    return scanImages(m_openPage, [userData, stack](const TPDFImage& image) {
        if (stack && stack->InsertImage)
            stack->InsertImage(userData, &image);
    });
}

bool PdfInstance::renderRaster(int pageNum, double dpi, int pixFmt, tiffmemory::ByteBuffer& tiff)
{
    double width = 0, height = 0;
    displayedSize(m_source->getPage(pageNum), width, height);
    // A point is 1/72 inch: a 612 x 792 page at 300 dpi expects 2550 x 3300 pixels, about 8.4
    // million, well under kMaxPixels.
    const double expectedWidth = width * dpi / 72.0;
    const double expectedHeight = height * dpi / 72.0;
    if (expectedWidth * expectedHeight > kMaxPixels)
        return fail(-2, "Page " + std::to_string(pageNum) + " is too large to render at " + std::to_string(static_cast<int>(dpi)) + " dpi");

    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 0xFF;
    paper[3] = 0;
    // 1-bit and grey output render in Mono8; every other pixel format renders in RGB8.
    const bool rgb = pixFmt != pxf1Bit && pixFmt != pxfGray;
    dynapdf::PageWatch watch = pageWatch();
    dynapdf::RenderDevice dev(rgb ? splashModeRGB8 : splashModeMono8, paper, watch);
    // Anti-aliased edges would turn into ragged grey at the 1-bit threshold.
    dev.setVectorAntialias(pixFmt != pxf1Bit);
    dev.setFontAntialias(pixFmt != pxf1Bit);
    dev.startDoc(m_source.get());
    m_source->displayPage(&dev, pageNum, dpi, dpi, 0, false, false, true, dynapdf::PageWatch::abortCheck, &watch);
    if (watch.stopped())
        return fail(-5, watch.reason(pageNum));

    SplashBitmap* bitmap = dev.getBitmap();
    // A bitmap more than 2 pixels off the expected size either way is taken as splash's 1 x 1
    // result of a failed allocation and reported as error -3.
    if (!bitmap || std::abs(bitmap->getWidth() - expectedWidth) > 2 || std::abs(bitmap->getHeight() - expectedHeight) > 2)
        return fail(-3, "Not enough memory to render page " + std::to_string(pageNum));

    dynapdf::Raster raster;
    raster.width = bitmap->getWidth();
    raster.height = bitmap->getHeight();
    std::vector<uint8_t> bits;
    // The 1-bit raster points into bits, which lives until encodeTiff has returned.
    if (pixFmt == pxf1Bit) {
        bits = thresholdToBits(*bitmap);
        raster.bitsPerSample = 1;
        raster.samplesPerPixel = 1;
        raster.stride = (raster.width + 7) / 8;
        raster.rows = bits.data();
    } else {
        raster.bitsPerSample = 8;
        raster.samplesPerPixel = rgb ? 3 : 1;
        // 8-bit rows are encoded straight from the splash bitmap, its padded row size as stride.
        raster.stride = bitmap->getRowSize();
        raster.rows = bitmap->getDataPtr();
    }
    std::string error;
    if (!dynapdf::encodeTiff(raster, dpi, tiff, error))
        return fail(-4, error);
    return true;
}

bool PdfInstance::renderPage(uint32_t pageNum, uint32_t resolution, int pixFmt, int format)
{
    // The previous image is released first, so any failure below leaves imageBuffer returning
    // null.
    freeImageBuffer();
    const int page = static_cast<int>(pageNum);
    if (!checkPage(page, "RenderPageToImage"))
        return false;
    if (format != ifmTIFF)
        return fail(-1, "RenderPageToImage: unsupported image format");
    if (resolution == 0 || resolution > 4800)
        return fail(-1, "RenderPageToImage: unsupported resolution " + std::to_string(resolution));
    return renderRaster(page, resolution, pixFmt, m_image);
}

const uint8_t* PdfInstance::imageBuffer(uint32_t* size) const
{
    if (size)
        *size = static_cast<uint32_t>(m_image.size());
    // An empty image is reported as null with size 0.
    return m_image.size() ? m_image.data() : nullptr;
}

void PdfInstance::freeImageBuffer()
{
    m_image.release();
}

void PdfInstance::freePdf()
{
    // Resets everything tied to the document; callbacks, time limit and import flags stay.
    freeImageBuffer();
    m_openPage = 0;
    m_imported = false;
    m_source.reset();
    m_text.clear();
}
