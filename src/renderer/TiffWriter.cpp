/*
 * Turns page images into compressed single-page TIFFs held in memory, then joins them into one
 * multi-page TIFF file. compressPage picks the codec from the bit depth: CCITT Group 4 for 1-bit,
 * LZW for 8-bit, and JPEG for 2, 4 and 16-bit pages widened to 8-bit RGB. It writes the rows
 * through encodeRow into an in-memory TIFF, keeps that buffer in page.compressed and drops the
 * pixels. writeMultiPageTiff compresses any page not yet compressed, then copyPage moves each
 * page's strips raw into an AtomicSaveFile under the same tags, so nothing is compressed twice.
 * libtiff's I/O and error callbacks all report into one OutputFile per TIFF.
 */
#include "renderer/TiffWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <tiffio.h>

#include "pdf/TiffMemoryStream.h"
#include "platform/AtomicSaveFile.h"
#include "platform/Exception.h"
#include "platform/TempFolder.h"
#include "renderer/BlankPageRemover.h"

namespace papyra::renderer {

namespace {

// Set as TIFFTAG_JPEGQUALITY, and only on pages written with JPEG.
constexpr int kJpegQuality = 80;
// Target strip size: rowsPerStrip divides it by the row size. A 3000-pixel RGB row is 9000 bytes,
// so 65536 / 9000 gives 7 rows.
constexpr tmsize_t kStripBytes = 64 * 1024;
// JPEG codes 8-row blocks, so JPEG strip heights are rounded up to a multiple of this; the 7 rows
// above become 8.
constexpr uint32_t kJpegRowAlign = 8;

// The state libtiff's callbacks report into: one per file, so two threads
// writing at once never see each other's errors.
struct OutputFile {
    // The AtomicSaveFile's descriptor; it stays -1 in the states used for TIFFs in memory.
    int fd = -1;
    // errno of the first failed write; later failures keep it. failWrite prefers it to
    // libraryError.
    int writeErrno = 0;
    // First libtiff error message only; errorHandler ignores the ones after it.
    QString libraryError;
};

// The handle is the OutputFile given as client data to TIFFClientOpenExt, so it must outlive the
// TIFF.
OutputFile& outputOf(thandle_t handle)
{
    return *static_cast<OutputFile*>(handle);
}

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return ::read(outputOf(handle).fd, buffer, size_t(size));
}

// write() may write only part of the buffer, so this loops until all bytes are out and retries on
// EINTR. A zero-byte write is recorded as ENOSPC. Returning -1 makes libtiff fail the call.
tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
    OutputFile& out = outputOf(handle);
    const auto* bytes = static_cast<const char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(out.fd, bytes + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (out.writeErrno == 0)
                out.writeErrno = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}

// A negative lseek result becomes toff_t(-1), the value libtiff reads as a failed seek.
toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    const off_t pos = ::lseek(outputOf(handle).fd, off_t(offset), whence);
    return pos < 0 ? toff_t(-1) : toff_t(pos);
}

int closeProc(thandle_t)
{
    return 0; // the descriptor belongs to the AtomicSaveFile, whose commit syncs and closes it
}

// Reports 0 when fstat fails.
toff_t sizeProc(thandle_t handle)
{
    struct stat st {};
    return ::fstat(outputOf(handle).fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

// Returning 0 refuses memory mapping, so libtiff reads through readProc.
int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

// Longer messages are cut to the 512-byte buffer, and the module name is put in front when there
// is one. Returning 1 marks the error as handled by this per-file handler.
int errorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    OutputFile& out = *static_cast<OutputFile*>(userData);
    if (out.libraryError.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        out.libraryError = module ? QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module), QString::fromLocal8Bit(text))
                                  : QString::fromLocal8Bit(text);
    }
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // warnings do not make the file unusable; keep stderr quiet
}

[[noreturn]] void failCreate(const QString& fileName, const platform::AtomicSaveFile& file)
{
    throw platform::Exception(QStringLiteral("Cannot create file %1: %2").arg(fileName, file.errorString()));
}

// The errno text wins over libtiff's message, and "unknown error" is used when neither is set.
[[noreturn]] void failWrite(const QString& fileName, const OutputFile& out)
{
    QString reason = out.writeErrno != 0 ? QString::fromLocal8Bit(std::strerror(out.writeErrno)) : out.libraryError;
    if (reason.isEmpty())
        reason = QStringLiteral("unknown error");
    throw platform::Exception(QStringLiteral("Cannot write file %1: %2").arg(fileName, reason));
}

// Used for in-memory TIFFs, where no file name belongs in the message.
[[noreturn]] void failCompress(const OutputFile& state)
{
    throw platform::Exception(state.libraryError.isEmpty() ? QStringLiteral("the page cannot be compressed") : state.libraryError);
}

// TIFFClose also writes out anything still buffered, so resetting a TiffHandle can issue writes.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The options tie both handlers to state; a failed allocation throws std::bad_alloc.
std::unique_ptr<TIFFOpenOptions, OptionsFree> reportingOptions(OutputFile& state)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &state);
    return options;
}

TiffHandle openTiff(const QString& fileName, OutputFile& out)
{
    const auto options = reportingOptions(out);
    const QByteArray name = QFile::encodeName(fileName);
    // A null handle is turned into an exception carrying the first recorded error.
    TiffHandle tif(TIFFClientOpenExt(name.constData(), "w", &out, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, options.get()));
    if (!tif)
        failWrite(fileName, out);
    return tif;
}

// Errors of a TIFF in memory land in state, as those of the file do.
TiffHandle openTiff(tiffmemory::TiffMemoryStream& stream, const char* mode, OutputFile& state)
{
    const auto options = reportingOptions(state);
    // Returns a null handle on failure; callers check it and report through state.
    return TiffHandle(stream.open("page", mode, options.get()));
}

// 1-bit pages use Group 4 and 8-bit pages use LZW. Every other depth, such as 4-bit grey, goes to
// JPEG.
uint16_t compressionFor(const PageImage& page)
{
    switch (page.bitsPerSample) {
    case 1:
        return COMPRESSION_CCITTFAX4;
    case 8:
        return COMPRESSION_LZW;
    default:
        return COMPRESSION_JPEG;
    }
}

bool isStoredFormat(const PageImage& page)
{
    // Only 1-bit grey and 8-bit grey or RGB are written at their own depth.
    return (page.bitsPerSample == 1 && page.samplesPerPixel == 1)
        || (page.bitsPerSample == 8 && (page.samplesPerPixel == 1 || page.samplesPerPixel == 3));
}

// Formats that reach the JPEG row are converted to 8-bit RGB on the way out.
bool isJpegSource(const PageImage& page)
{
    const bool depth = page.bitsPerSample == 2 || page.bitsPerSample == 4 || page.bitsPerSample == 16;
    return depth && (page.samplesPerPixel == 1 || page.samplesPerPixel == 3);
}

int storedRowBytes(const PageImage& page)
{
    // Bytes one row takes in memory, computed in 64 bits. A 2481-pixel 1-bit row is (2481 + 7) / 8
    // = 311 bytes.
    return int((std::int64_t(page.width) * page.bitsPerPixel() + 7) / 8);
}

// Why the page cannot be written, or nothing.
QString pageProblem(const PageImage& page)
{
    if (!isStoredFormat(page) && !isJpegSource(page))
        return QStringLiteral("has an unsupported pixel format (%1 bits x %2 samples)").arg(page.bitsPerSample).arg(page.samplesPerPixel);
    // The last row needs only its own bytes, not a full stride. With height 100, stride 320 and
    // 311-byte rows, 320 * 99 + 311 = 31991 bytes are enough.
    const bool sized = page.width > 0 && page.height > 0 && page.stride >= storedRowBytes(page)
        && page.pixels.size() >= std::size_t(page.stride) * std::size_t(page.height - 1) + std::size_t(storedRowBytes(page));
    return sized ? QString() : QStringLiteral("has no valid pixel data");
}

void checkPage(const QString& fileName, const PageImage& page, std::size_t index)
{
    const QString problem = pageProblem(page);
    if (!problem.isEmpty())
        throw platform::Exception(QStringLiteral("Cannot write file %1: page %2 %3").arg(fileName).arg(index + 1).arg(problem));
}

int sampleAt(const std::uint8_t* row, int index, int bitsPerSample)
{
    // A 16-bit sample keeps the high byte of the value as read in the machine's byte order.
    if (bitsPerSample == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, sizeof value);
        return value >> 8;
    }
    // Narrow samples are packed from the high bits and scaled to 0..255. For 2-bit index 5: byte
    // 1, shift 8 - 2 * 2 = 4, and a value of 2 gives 2 * 255 / 3 = 170.
    const int perByte = 8 / bitsPerSample;
    const int shift = 8 - bitsPerSample * (index % perByte + 1);
    const int maxValue = (1 << bitsPerSample) - 1;
    return ((row[index / perByte] >> shift) & maxValue) * 255 / maxValue;
}

// Fills `out` with the row as the TIFF stores it. libtiff may change the
// buffer it is given, so the page's own pixels are never handed to it.
void encodeRow(const PageImage& page, const std::uint8_t* row, std::vector<std::uint8_t>& out)
{
    if (page.bitsPerSample == 1) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::uint8_t(~row[i]); // stored 1 = white, written MinIsWhite
    } else if (page.bitsPerSample == 8) {
        std::memcpy(out.data(), row, out.size());
    } else {
        // The JPEG path always writes RGB, so a grey sample is repeated into all three channels.
        for (int x = 0; x < page.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int sample = page.samplesPerPixel == 3 ? 3 * x + c : x;
                out[std::size_t(3 * x + c)] = std::uint8_t(sampleAt(row, sample, page.bitsPerSample));
            }
        }
    }
}

uint32_t rowsPerStrip(const PageImage& page, tmsize_t rowBytes)
{
    // Group 4 pages are kept in one strip.
    if (page.compression == COMPRESSION_CCITTFAX4)
        return uint32_t(page.height); // one strip: Group 4 codes each row against the one above
    // At least one row, even when one row is larger than kStripBytes.
    auto rows = uint32_t(std::max<tmsize_t>(1, kStripBytes / std::max<tmsize_t>(1, rowBytes)));
    if (page.compression == COMPRESSION_JPEG)
        rows = (rows + kJpegRowAlign - 1) / kJpegRowAlign * kJpegRowAlign;
    // Capped at the page height, so a short page is a single strip.
    return std::min(rows, uint32_t(page.height));
}

void setPageTags(TIFF* tif, const PageImage& page, std::size_t index, std::size_t count)
{
    // JPEG pages are always tagged 3 x 8-bit, matching what encodeRow writes for them.
    const bool jpeg = page.compression == COMPRESSION_JPEG;
    const int samples = jpeg ? 3 : page.samplesPerPixel;
    const int bits = jpeg ? 8 : page.bitsPerSample;
    uint16_t photometric = PHOTOMETRIC_RGB;
    // MinIsWhite matches the inverted 1-bit rows from encodeRow.
    if (page.bitsPerSample == 1)
        photometric = PHOTOMETRIC_MINISWHITE;
    else if (samples == 1)
        photometric = PHOTOMETRIC_MINISBLACK;

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    // No LZW predictor: on scanned pages with paper noise it makes the file
    // larger and slower to write, on clean renders it gains little.
    if (jpeg)
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, kJpegQuality);
    if (page.xResolution > 0 && page.yResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // PAGENUMBER holds two 16-bit values, so the index and count are clamped at 65535.
    const auto pageCount = uint16_t(std::min<std::size_t>(count, 0xFFFF));
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(std::min<std::size_t>(index, 0xFFFF)), pageCount);
    // Must come last, because TIFFScanlineSize depends on the width, depth and samples set above.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(page, TIFFScanlineSize(tif)));
}

// The page's rows compressed into a single-page TIFF in memory, with the
// tags and strip layout of its page in the document's file.
tiffmemory::ByteBuffer compressRows(const PageImage& page)
{
    tiffmemory::ByteBuffer buffer;
    tiffmemory::TiffMemoryStream stream(buffer);
    OutputFile state;
    TiffHandle tif = openTiff(stream, "w", state);
    if (!tif)
        failCompress(state);
    // Written as page 0 of 1; copyPage sets the real page number in the file.
    setPageTags(tif.get(), page, 0, 1);
    const tmsize_t rowBytes = TIFFScanlineSize(tif.get());
    if (rowBytes <= 0)
        failCompress(state);
    // Sized by libtiff's scanline size, which for JPEG is width * 3 and not the page's own row
    // size.
    std::vector<std::uint8_t> row(std::size_t(rowBytes), 0);
    for (int y = 0; y < page.height; ++y) {
        encodeRow(page, page.pixels.data() + std::size_t(y) * std::size_t(page.stride), row);
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
            failCompress(state);
    }
    if (!TIFFWriteDirectory(tif.get()))
        failCompress(state);
    // Closing writes the TIFF out, so it must happen before the buffer is trimmed and returned.
    tif.reset();
    buffer.shrinkToFit();
    return buffer;
}

// Puts the page's compressed strips into the file unchanged, under the tags
// the page would have been written with row by row.
void copyPage(TIFF* tif, const QString& fileName, OutputFile& out, const PageImage& page, std::size_t index, std::size_t count)
{
    tiffmemory::TiffMemoryStream stream(page.compressed->data(), page.compressed->size());
    OutputFile state;
    TiffHandle source = openTiff(stream, "r", state);
    if (!source)
        throw platform::Exception(QStringLiteral("Cannot write file %1: page %2 cannot be read back").arg(fileName).arg(index + 1));
    // The tags are set the same way as in compressRows, so the strip layout matches the strips
    // being copied.
    setPageTags(tif, page, index, count);
    uint32_t tableBytes = 0;
    void* tables = nullptr;
    // JPEG strips depend on the shared tables kept in JPEGTABLES, so those are carried over with
    // them.
    if (page.compression == COMPRESSION_JPEG && TIFFGetField(source.get(), TIFFTAG_JPEGTABLES, &tableBytes, &tables))
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, tableBytes, tables);
    const uint32_t strips = TIFFNumberOfStrips(source.get());
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(source.get(), s);
        const uint64_t bytes = TIFFGetStrileByteCount(source.get(), s);
        // A strip that runs past the held bytes is reported as unreadable rather than copied.
        if (offset + bytes > page.compressed->size())
            throw platform::Exception(QStringLiteral("Cannot write file %1: page %2 cannot be read back").arg(fileName).arg(index + 1));
        // TIFFWriteRawStrip takes a non-const pointer.
        auto* data = const_cast<std::uint8_t*>(page.compressed->data() + offset);
        if (TIFFWriteRawStrip(tif, s, data, tmsize_t(bytes)) < 0)
            failWrite(fileName, out);
    }
    // A write error recorded by writeProc fails the page even when libtiff reports success.
    if (!TIFFWriteDirectory(tif) || out.writeErrno != 0)
        failWrite(fileName, out);
}

} // namespace

void compressPage(PageImage& page)
{
    // Already compressed pages are left as they are.
    if (page.compressed)
        return;
    const QString problem = pageProblem(page);
    if (!problem.isEmpty())
        throw platform::Exception(QStringLiteral("The page ") + problem);
    page.compression = compressionFor(page);
    tiffmemory::ByteBuffer rows = compressRows(page);
    auto buffer = std::make_shared<const HeldBytes>(rows.data(), rows.size());
    rows.release();
    // Measured only once, and before the pixels it needs are dropped.
    if (std::isnan(page.dominantPercent))
        page.dominantPercent = dominantColorPercent(page);
    page.compressed = std::move(buffer);
    // Swapping with an empty container releases the memory, which clear() would keep.
    decltype(page.pixels)().swap(page.pixels);
}

void writeMultiPageTiff(const QString& fileName, PageList& pages, const std::function<void(int percent)>& progress)
{
    if (pages.empty())
        return;
    // Every uncompressed page is checked first, so a bad late page fails before any compression is
    // done.
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].compressed) {
            pages[i].compression = compressionFor(pages[i]);
            checkPage(fileName, pages[i], i);
        }
    for (PageImage& page : pages) {
        try {
            // Compression errors are reported under the file's name.
            compressPage(page);
        } catch (const platform::Exception& e) {
            throw platform::Exception(QStringLiteral("Cannot write file %1: %2").arg(fileName, e.message()));
        }
    }

    // Page images are nobody else's business.
    platform::AtomicSaveFile file(fileName, platform::AtomicSaveFile::Access::OwnerOnly);
    if (!file.open())
        failCreate(fileName, file);
    OutputFile out;
    // libtiff writes to this descriptor through the callbacks, and closeProc leaves it open.
    out.fd = file.handle();
    TiffHandle tif = openTiff(fileName, out);
    const std::size_t count = pages.size();
    for (std::size_t c = 0; c < count; ++c) {
        copyPage(tif.get(), fileName, out, pages[c], c, count);
        if (progress)
            progress(int(100.0 / double(count) * double(c)));
    }
    tif.reset(); // flushes whatever is still buffered through writeProc
    // Catches write errors from the final flush done by the reset above.
    if (out.writeErrno != 0)
        failWrite(fileName, out);
    // Committed only after every page and the final flush have succeeded.
    if (!file.commit())
        failCreate(fileName, file);
    platform::TempFolder::claim(fileName);
}

} // namespace papyra::renderer
