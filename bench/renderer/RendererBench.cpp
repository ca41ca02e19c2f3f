// Renders A4 documents of scanned-like pages, one document per pixel format
// (1-bit, grey, RGB), through TPDFToTiff: import, text test and render at
// 300 dpi. Each format runs in a child process so that its peak memory
// (getrusage ru_maxrss) is its own.
//
// usage: renderer_bench [pages per document, default 8] [engine module]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "TestPdf.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

// A4 in PDF points (1/72 inch); dividing by 72 and multiplying by dpi gives pixels, e.g. 595.276 /
// 72 * 300 = 2480.3, truncated to 2480.
constexpr double kA4Width = 595.276;
constexpr double kA4Height = 841.89;

// Paper-coloured noise with dark "text" bars, as a scanner delivers it.
std::string scannedSamples(int width, int height, int components, int bits, unsigned seed)
{
    // Seeded per page, so every run builds the same documents.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    // Rows are padded to whole bytes: 1-bit at 2480 pixels gives (2480 + 7) / 8 = 310 bytes, 8-bit
    // RGB at 1653 pixels gives 4959.
    const size_t rowBytes = (static_cast<size_t>(width) * components * bits + 7) / 8;
    std::string data(rowBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        // Bands of 40 rows alternate between blank and text, and the first 9 rows of a text band
        // stay blank as leading: rows 49 to 79 carry ink, rows 80 to 128 none.
        const bool textRow = (y / 40) % 2 == 1 && (y % 40) > 8;
        for (int x = 0; x < width; ++x) {
            // Within each 125-pixel run the last 25 pixels are a word gap; elsewhere (x * 7 + y *
            // 3) % 11 < 6 inks 6 of every 11 positions in a slanted pattern.
            const bool ink = textRow && ((x / 25) % 5 != 4) && ((x * 7 + y * 3) % 11 < 6);
            if (bits == 1) {
                // 1-bit samples start at zero (black); only paper pixels set their bit, most
                // significant bit first, so x = 9 sets 0x40 in byte 1.
                if (!ink)
                    data[y * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
                continue;
            }
            for (int c = 0; c < components; ++c) {
                // Paper gets a slight cast per component (235, 225, 215 for RGB), ink 40, both
                // with up to ±12 noise clamped to 0..255.
                const int base = ink ? 40 : 235 - 10 * c;
                data[y * rowBytes + static_cast<size_t>(x) * components + c] = static_cast<char>(std::clamp(base + noise(random), 0, 255));
            }
        }
    }
    return data;
}

// One full-page image per page, drawn over the whole A4 page; its pixel size follows the scan dpi,
// e.g. 1653 x 2338 at 200 dpi.
TestPdf scannedDocument(int pages, int components, int bits, int dpi)
{
    TestPdf pdf;
    const int width = static_cast<int>(kA4Width / 72 * dpi);
    const int height = static_cast<int>(kA4Height / 72 * dpi);
    for (int p = 0; p < pages; ++p) {
        TestImage scan;
        scan.width = width;
        scan.height = height;
        scan.components = components;
        scan.bitsPerComponent = bits;
        scan.colorSpace = components == 3 ? "/DeviceRGB" : "/DeviceGray";
        // Seed p + 1 gives each page different noise while keeping runs repeatable.
        scan.data = scannedSamples(width, height, components, bits, static_cast<unsigned>(p + 1));
        scan.flate = true;
        scan.drawWidth = kA4Width;
        scan.drawHeight = kA4Height;
        TestPage page;
        page.width = kA4Width;
        page.height = kA4Height;
        page.images = {scan};
        pdf.pages.push_back(page);
    }
    return pdf;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Peak resident set of this process so far; on Linux ru_maxrss is in kilobytes.
    return usage.ru_maxrss;
}

void runOne(const char* name, const QString& path, int pages, const QString& engine)
{
    // Growth divides the rise of the peak during the render by the page count, so it shows memory
    // that scales with pages apart from the fixed engine cost.
    const long before = peakKiB();
    TPDFToTiff renderer(engine);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = renderer.PDFRenderFromFile(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = peakKiB();
    // A render that succeeds but yields a different number of pages than were written also counts
    // as failed.
    if (!ok || static_cast<int>(renderer.pages().size()) != pages) {
        std::printf("%-6s render failed\n", name);
        return;
    }
    const PageImage& first = renderer.pages().front();
    std::printf("%-6s %2d pages %5dx%-5d %2d bpp  %6.2f pages/s  %6.0f ms/page  peak RSS %7.1f MiB  growth %6.1f MiB/page\n", name, pages,
                first.width, first.height, first.bitsPerPixel(), pages / seconds, 1000 * seconds / pages, after / 1024.0,
                (after - before) / 1024.0 / pages);
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const QString engine = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so");
    QTemporaryDir dir;
    struct Format {
        const char* name;
        int components;
        int bits;
        int scanDpi;
    };
    // Only the source images differ in dpi: RGB is scanned at 200, the others at 300.
    const Format formats[] = {{"1-bit", 1, 1, 300}, {"grey", 1, 8, 300}, {"RGB", 3, 8, 200}};
    std::printf("import + text test + render at 300 dpi, A4, scanned-like full-page images\n");
    for (const Format& format : formats) {
        const QString path = dir.filePath(QString::fromLatin1(format.name) + QStringLiteral(".pdf"));
        scannedDocument(pages, format.components, format.bits, format.scanDpi).save(path);
        // Flushed before fork so the child does not inherit the header in its buffer and print it
        // a second time.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            runOne(format.name, path, pages, engine);
            std::fflush(stdout);
            // _exit skips atexit handlers and stdio flushing, hence the explicit fflush; the child
            // ends here and never returns to the loop.
            _exit(0);
        }
        int status = 0;
        // Waiting runs the formats one after another, so their timings and memory do not overlap.
        waitpid(child, &status, 0);
    }
    return 0;
}
