/*
 * Tests writeMultiPageTiff by writing page lists built in memory and decoding the result again
 * with libtiff through readTiff, with leptonica and with the tiffinfo tool. Pixels are compared
 * against a fresh threePages() because the writer changes the pages it is given and records the
 * compression it chose in each one. folderEntries checks after every run that only the intended
 * file remains and that no temporary file is left behind, including after failures. Failures are a
 * missing folder, malformed pages, a full disk simulated in a forked child, and a writer failing
 * on one thread while another succeeds.
 */
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tiffio.h>

#include "TestPages.h"
#include "platform/Exception.h"
#include "renderer/TiffWriter.h"

using namespace papyra::renderer;
using namespace papyra::renderer::testing;

namespace {

// A 1-bit page whose width is no multiple of 8, with a spare byte per row.
PageImage patternedBilevel()
{
    PageImage page = bilevelPage(37, 20, 6);
    // The value depends on both x and y, so a shifted row or a reversed bit order shows up; for
    // example x=0, y=0 gives (0+0)%5 == 0, which sets the value false.
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            setBilevel(page, x, y, (x * 7 + y * 3) % 5 != 0);
    // Different X and Y resolutions catch a writer that swaps the two tags.
    page.xResolution = 300;
    page.yResolution = 200;
    return page;
}

PageImage patternedGrey()
{
    PageImage page = greyPage(33, 17);
    // Multiplying by 13 wraps modulo 256, so neighbouring bytes always differ and an offset of one
    // byte changes the comparison.
    for (std::size_t i = 0; i < page.pixels.size(); ++i)
        page.pixels[i] = std::uint8_t(i * 13);
    page.xResolution = page.yResolution = 150;
    return page;
}

PageImage patternedRgb()
{
    PageImage page = rgbPage(21, 13);
    // Different factors from the grey page, so data from one layout cannot pass for the other.
    for (std::size_t i = 0; i < page.pixels.size(); ++i)
        page.pixels[i] = std::uint8_t(i * 29 + 7);
    page.xResolution = page.yResolution = 72;
    return page;
}

PageList threePages()
{
    // One page each of 1-bit, 8-bit grey and 8-bit RGB; tests call this again to get unchanged
    // expected values after the writer has changed its own copy.
    return {patternedBilevel(), patternedGrey(), patternedRgb()};
}

QStringList folderEntries(const QString& folder)
{
    // Hidden is included so a hidden temporary file left by the writer still counts as an entry.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Deleter that lets unique_ptr close the libtiff handle on every return path, including the early
// return inside the row loop.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct ReadPage {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, bits = 0, samples = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Returns an empty vector when the file cannot be opened or any scanline fails to decode, so the
// tests' size assertions catch both cases; the loop visits one directory per page.
std::vector<ReadPage> readTiff(const QString& fileName)
{
    std::vector<ReadPage> result;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(fileName).constData(), "r"));
    if (!tif)
        return result;
    do {
        ReadPage page;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &page.bits);
        TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &page.samples);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &page.xres);
        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &page.yres);
        TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &page.unit);
        // Makes libtiff convert JPEG YCbCr data to RGB on reading, so JPEG rows hold 3 bytes per
        // pixel like the other colour pages.
        if (page.compression == COMPRESSION_JPEG)
            TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        for (uint32_t y = 0; y < page.height; ++y) {
            // Recomputed for every directory because each page has its own width and bit depth.
            std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(tif.get())));
            if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0)
                return {};
            page.rows.push_back(std::move(row));
        }
        result.push_back(std::move(page));
    } while (TIFFReadDirectory(tif.get()));
    return result;
}

// Compares the decoded rows with the stored pixels, in the stored sense of
// 1-bit values (1 = white), whatever photometric interpretation was written.
void expectSamePixels(const ReadPage& read, const PageImage& page)
{
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* stored = page.pixels.data() + std::size_t(y) * std::size_t(page.stride);
        if (page.bitsPerSample == 1) {
            // With MINISWHITE a stored 0 bit is white, so the bit is inverted before it is
            // compared with the page's convention, in which 1 means white.
            const bool invert = read.photometric == PHOTOMETRIC_MINISWHITE;
            for (int x = 0; x < page.width; ++x) {
                // Bits are packed most significant first: x=10 lies in byte 1 under mask 0x80>>2 =
                // 0x20.
                const bool readWhite = bool(read.rows[std::size_t(y)][std::size_t(x / 8)] & (0x80 >> (x % 8))) != invert;
                ASSERT_EQ(readWhite, bilevelIsWhite(page, x, y)) << "x " << x << " y " << y;
            }
        } else {
            // Only width × samples bytes are compared, so stride padding is ignored; for the grey
            // page that is 33 bytes.
            const std::size_t bytes = std::size_t(page.width * page.samplesPerPixel);
            ASSERT_EQ(0, std::memcmp(read.rows[std::size_t(y)].data(), stored, bytes)) << "row " << y;
        }
    }
}

} // namespace

TEST(WriteMultiPageTiff, WritesEveryPageAsStoredWithItsCompressionAndProgress)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    PageList pages = threePages();
    std::vector<int> progress;

    writeMultiPageTiff(fileName, pages, [&](int percent) { progress.push_back(percent); });

    // Progress comes before each page as the truncated share already written, 0, 100/3 = 33 and
    // 200/3 = 66, and never reaches 100.
    EXPECT_EQ(progress, (std::vector<int>{0, 33, 66}));
    // The writer stores its chosen TIFF compression code in each page: 4 is CCITT Group 4 for 1
    // bit, and 5 is LZW for 8-bit grey and RGB.
    EXPECT_EQ(pages[0].compression, 4);
    EXPECT_EQ(pages[1].compression, 5);
    EXPECT_EQ(pages[2].compression, 5);
    // The only entry is the finished file, so any temporary name the writer used is gone.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"doc.tif"});

    const std::vector<ReadPage> read = readTiff(fileName);
    ASSERT_EQ(read.size(), 3u);
    const PageList expected = threePages();
    const uint16_t compressions[] = {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_LZW};
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(read[i].compression, compressions[i]);
        EXPECT_EQ(int(read[i].width), expected[i].width);
        EXPECT_EQ(int(read[i].height), expected[i].height);
        EXPECT_EQ(read[i].bits, expected[i].bitsPerSample);
        EXPECT_EQ(read[i].samples, expected[i].samplesPerPixel);
        EXPECT_FLOAT_EQ(read[i].xres, float(expected[i].xResolution));
        EXPECT_FLOAT_EQ(read[i].yres, float(expected[i].yResolution));
        EXPECT_EQ(read[i].unit, RESUNIT_INCH);
        expectSamePixels(read[i], expected[i]);
    }
    EXPECT_EQ(read[2].photometric, PHOTOMETRIC_RGB);
}

TEST(WriteMultiPageTiff, WritesOtherDepthsAsJpegColour)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("deep.tif");
    PageImage page = greyPage(24, 16);
    // A 16-bit grey page of 24 pixels needs a stride of 48 bytes; every sample is 0x8080.
    page.bitsPerSample = 16;
    page.stride = 48;
    std::vector<std::uint16_t> samples(24 * 16, 0x8080);
    page.pixels.resize(samples.size() * 2);
    std::memcpy(page.pixels.data(), samples.data(), page.pixels.size());
    PageList pages{page};

    writeMultiPageTiff(fileName, pages, {});

    // 7 is JPEG; a depth without its own path is written as 8-bit, three-sample JPEG.
    EXPECT_EQ(pages[0].compression, 7);
    const std::vector<ReadPage> read = readTiff(fileName);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].compression, COMPRESSION_JPEG);
    EXPECT_EQ(read[0].bits, 8);
    EXPECT_EQ(read[0].samples, 3);
    EXPECT_EQ(read[0].width, 24u);
    // JPEG is lossy, so each of the 72 bytes in a middle row only has to come within 3 of 0x80.
    for (std::uint8_t value : read[0].rows[8])
        EXPECT_NEAR(value, 0x80, 3);
}

TEST(WriteMultiPageTiff, EmptyListWritesNothing)
{
    QTemporaryDir dir;
    PageList pages;
    bool called = false;
    // An empty list reports no progress and creates no file.
    writeMultiPageTiff(dir.filePath("none.tif"), pages, [&](int) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST(WriteMultiPageTiff, MissingFolderFailsWithAClearTextAndNoFile)
{
    QTemporaryDir dir;
    // The subfolder does not exist, so the file cannot be created and the message ends with the
    // system's error text.
    const QString fileName = dir.filePath("missing/doc.tif");
    PageList pages = threePages();
    try {
        writeMultiPageTiff(fileName, pages, {});
        FAIL() << "no exception";
    } catch (const papyra::platform::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot create file " + fileName + ": No such file or directory");
    }
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST(WriteMultiPageTiff, RejectsPagesItCannotWriteBeforeCreatingAFile)
{
    struct Case {
        const char* name;
        std::function<void(PageImage&)> spoil;
        const char* text;
    };
    // Each case spoils the second page only; the message numbers pages from 1. The first page is
    // valid, yet no file may exist afterwards, so every page is checked before the file is
    // created.
    const std::vector<Case> cases = {
        {"32-bit samples", [](PageImage& p) { p.bitsPerSample = 32; }, "page 2 has an unsupported pixel format (32 bits x 1 samples)"},
        {"four samples", [](PageImage& p) { p.samplesPerPixel = 4; }, "page 2 has an unsupported pixel format (8 bits x 4 samples)"},
        {"short buffer", [](PageImage& p) { p.pixels.pop_back(); }, "page 2 has no valid pixel data"},
        {"short stride", [](PageImage& p) { p.stride -= 1; }, "page 2 has no valid pixel data"},
        {"no width", [](PageImage& p) { p.width = 0; }, "page 2 has no valid pixel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString fileName = dir.filePath("bad.tif");
        PageList pages = threePages();
        c.spoil(pages[1]);
        try {
            writeMultiPageTiff(fileName, pages, {});
            ADD_FAILURE() << "no exception";
        } catch (const papyra::platform::Exception& e) {
            EXPECT_EQ(e.message(), "Cannot write file " + fileName + ": " + c.text);
        }
        EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
    }
}

TEST(WriteMultiPageTiff, ReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    QFile old(fileName);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is larger than the new TIFF and is no TIFF, so the read only succeeds if the
    // file was fully replaced.
    old.write(QByteArray(100000, 'x'));
    old.close();
    PageList pages = threePages();

    writeMultiPageTiff(fileName, pages, {});

    EXPECT_EQ(readTiff(fileName).size(), 3u);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"doc.tif"});
}

// A full disk, simulated by a file size limit in a child process: the write
// fails midway, and neither a truncated TIFF nor the temporary file remains;
// the file that was there before is untouched.
TEST(WriteMultiPageTiff, FailedWriteLeavesNoPartialFile)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    QFile old(fileName);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // 800 × 800 random bytes barely compress, so one page alone is far beyond the 64 KiB limit set
    // in the child.
    PageImage noise = greyPage(800, 800);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise.pixels) {
        // A linear congruential step; the top byte is taken because the low bits of such a
        // generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The file size limit applies only to the forked child; the child sends the exception text
    // through the pipe and leaves with _exit, skipping the exit handlers copied from the test
    // process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "no exception";
        try {
            PageList pages{noise, noise};
            writeMultiPageTiff(fileName, pages, {});
        } catch (const papyra::platform::Exception& e) {
            message = e.what();
        }
        [[maybe_unused]] auto written = ::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[256];
    // The loop reads until end of file, which comes once the child exits, because the parent has
    // already closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(message, ("Cannot write file " + fileName + ": File too large").toStdString());
    // The old file survives unchanged: the failed write neither truncated it nor left a second
    // entry.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"doc.tif"});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

TEST(WriteMultiPageTiff, LeptonicaReadsEveryPageWithWhiteAsWhite)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    PageList pages = threePages();
    writeMultiPageTiff(fileName, pages, {});

    // Warning severity stops leptonica's informational output from flooding the test log.
    setMsgSeverity(L_SEVERITY_WARNING);
    PIXA* pixa = pixaReadMultipageTiff(QFile::encodeName(fileName).constData());
    ASSERT_NE(pixa, nullptr);
    ASSERT_EQ(pixaGetCount(pixa), 3);
    PIX* bilevel = pixaGetPix(pixa, 0, L_CLONE);
    PIX* grey = pixaGetPix(pixa, 1, L_CLONE);
    PIX* colour = pixaGetPix(pixa, 2, L_CLONE);
    EXPECT_EQ(pixGetDepth(bilevel), 1);
    EXPECT_EQ(pixGetDepth(grey), 8);
    // Leptonica holds RGB as 32 bits per pixel.
    EXPECT_EQ(pixGetDepth(colour), 32);
    EXPECT_EQ(pixGetXRes(bilevel), 300);

    // The writer keeps the pages compressed only: compare with fresh ones.
    const PageList expected = threePages();
    const PageImage& page = expected[0];
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            l_uint32 value = 0;
            pixGetPixel(bilevel, x, y, &value);
            // leptonica's 1-bit convention: 1 is black ink
            ASSERT_EQ(value == 0, bilevelIsWhite(page, x, y)) << "x " << x << " y " << y;
        }
    }
    l_int32 r = 0, g = 0, b = 0;
    pixGetRGBPixel(colour, 4, 3, &r, &g, &b);
    // Pixel x=4, y=3 of the RGB page lies 3 rows of stride plus 3 bytes × 4 pixels into the
    // buffer.
    const std::uint8_t* px = expected[2].pixels.data() + 3 * expected[2].stride + 3 * 4;
    EXPECT_EQ(r, px[0]);
    EXPECT_EQ(g, px[1]);
    EXPECT_EQ(b, px[2]);
    pixDestroy(&bilevel);
    pixDestroy(&grey);
    pixDestroy(&colour);
    pixaDestroy(&pixa);
}

TEST(WriteMultiPageTiff, TiffinfoDecodesTheFileWithoutComplaint)
{
    const QString tiffinfo = QStandardPaths::findExecutable("tiffinfo");
    if (tiffinfo.isEmpty())
        GTEST_SKIP() << "tiffinfo is not installed";
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    PageList pages = threePages();
    writeMultiPageTiff(fileName, pages, {});

    QProcess process;
    // -D makes tiffinfo decode the image data as well, so damaged strips produce messages on
    // stderr.
    process.start(tiffinfo, {"-D", fileName});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError(), QByteArray());
    // tiffinfo prints one "TIFF Directory" header per page.
    EXPECT_EQ(process.readAllStandardOutput().count("TIFF Directory"), 3);
}

// libtiff reports through handlers; the writer keeps them per file, so
// writers on two threads neither disturb nor report for each other.
TEST(WriteMultiPageTiff, TwoThreadsWriteAtOnce)
{
    QTemporaryDir dir;
    // Thread 1 always fails at creation while thread 0 always succeeds; if the two shared libtiff
    // handlers, thread 0 could receive thread 1's error or lose its own.
    const QString missing = dir.filePath("missing/doc.tif");
    std::vector<std::string> failures[2];
    auto writer = [&](int id) {
        for (int round = 0; round < 10; ++round) {
            const QString fileName = id == 0 ? dir.filePath(QStringLiteral("doc%1.tif").arg(round)) : missing;
            PageList pages = threePages();
            try {
                writeMultiPageTiff(fileName, pages, {});
                if (id == 1)
                    failures[id].push_back("no exception");
            } catch (const papyra::platform::Exception& e) {
                // For thread 1 only the expected creation error is accepted; any other message is
                // recorded as a failure.
                if (id == 0 || !e.message().startsWith("Cannot create file " + missing))
                    failures[id].push_back(e.what());
            }
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();

    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty vector.
    EXPECT_TRUE(failures[0].empty()) << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << failures[1].front();
    for (int round = 0; round < 10; ++round)
        EXPECT_EQ(readTiff(dir.filePath(QStringLiteral("doc%1.tif").arg(round))).size(), 3u);
}
