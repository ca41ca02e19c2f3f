// Pages per second for blank-page detection and for the multi-page TIFF
// write, at 300 dpi A4, with scanned-like pages in each stored format, and the
// bytes each page takes in the TIFF. Usage: tiff_bench [pages per run]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "renderer/BlankPageRemover.h"
#include "renderer/TiffWriter.h"

using namespace papyra::renderer;

namespace {

// A4 at 300 dpi: 210 mm and 297 mm give 2480 x 3508 pixels.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr double kDpi = 300;

// A 32-bit linear congruential generator: arithmetic wraps modulo 2^32, and next() drops the low 8
// bits, which repeat with short periods, leaving values below 2^24.
class Random {
public:
    explicit Random(std::uint32_t seed) : m_state(seed) {}
    std::uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    // n must be positive; results lie in 0..n-1.
    int below(int n) { return int(next() % std::uint32_t(n)); }

private:
    std::uint32_t m_state;
};

// Grey paper with lines of word-like blocks of vertical and horizontal
// strokes, plus sensor noise and a few specks: what a scan of a letter gives.
std::vector<std::uint8_t> scannedGrey(std::uint32_t seed)
{
    Random random(seed);
    std::vector<std::uint8_t> grey(std::size_t(kWidth) * kHeight);
    // Paper is 240..245.
    for (auto& value : grey)
        value = std::uint8_t(240 + random.below(6));
    const int margin = 250, lineHeight = 60, glyphHeight = 34;
    // Text lines start every 60 px between margins of 250: tops run 250, 310, ... 3190, 50 lines
    // in all.
    for (int top = margin; top + lineHeight < kHeight - margin; top += lineHeight) {
        int x = margin;
        while (x < kWidth - margin - 200) {
            // A word is 60 to 239 px wide, filled with glyphs 18 to 23 px apart, each of one to
            // three strokes.
            const int wordEnd = x + 60 + random.below(180);
            for (; x < wordEnd; x += 18 + random.below(6)) {
                const int strokes = 1 + random.below(3);
                for (int s = 0; s < strokes; ++s) {
                    const bool vertical = random.below(2) == 0;
                    const int sx = x + random.below(14), sy = top + random.below(glyphHeight - 4);
                    // Vertical strokes are 4 px wide and reach from their start down to the glyph
                    // bottom at top + 34; horizontal ones are 10 to 15 px wide and 4 high. Ink is
                    // 20..59.
                    const int w = vertical ? 4 : 10 + random.below(6), h = vertical ? glyphHeight - (sy - top) : 4;
                    for (int yy = sy; yy < sy + h; ++yy)
                        for (int xx = sx; xx < sx + w; ++xx)
                            grey[std::size_t(yy) * kWidth + std::size_t(xx)] = std::uint8_t(20 + random.below(40));
                }
            }
            // Gap of 25 px between words.
            x += 25;
        }
    }
    // 3000 specks of 0..99 anywhere on the page, margins included.
    for (int i = 0; i < 3000; ++i)
        grey[std::size_t(random.below(kHeight)) * kWidth + std::size_t(random.below(kWidth))] = std::uint8_t(random.below(100));
    return grey;
}

// Converts the grey picture to the stored format: 1-bit rows of (2480 + 7) / 8 = 310 bytes with
// set bits for light pixels, 8-bit grey copied as is, or RGB tinted.
PageImage makePage(const std::vector<std::uint8_t>& grey, int bitsPerSample, int samples)
{
    PageImage page;
    page.width = kWidth;
    page.height = kHeight;
    page.xResolution = page.yResolution = kDpi;
    page.bitsPerSample = bitsPerSample;
    page.samplesPerPixel = samples;
    page.stride = bitsPerSample == 1 ? (kWidth + 7) / 8 : kWidth * samples;
    page.pixels.assign(std::size_t(page.stride) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = page.pixels.data() + std::size_t(y) * std::size_t(page.stride);
        const std::uint8_t* source = grey.data() + std::size_t(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            if (bitsPerSample == 1) {
                // Threshold at 128: paper (240..245) becomes 1, strokes (20..59) 0, specks either.
                if (source[x] >= 128)
                    row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else if (samples == 1) {
                row[x] = source[x];
            } else {
                row[3 * x] = source[x];
                // Green and blue are scaled down for a warm tint: grey 240 becomes 240, 235, 221.
                row[3 * x + 1] = std::uint8_t(source[x] * 250 / 255);
                row[3 * x + 2] = std::uint8_t(source[x] * 235 / 255);
            }
        }
    }
    return page;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    QTemporaryDir dir;
    struct Format {
        const char* name;
        int bits;
        int samples;
    };
    const Format formats[] = {{"1-bit", 1, 1}, {"grey", 8, 1}, {"rgb", 8, 3}};
    std::printf("A4 at 300 dpi (%d x %d), %d pages per run\n", kWidth, kHeight, count);
    std::printf("%-6s %14s %14s %16s\n", "format", "detect pages/s", "write pages/s", "TIFF bytes/page");
    for (const Format& format : formats) {
        // Pages are rebuilt for each format, since detection may take pages out of the list.
        PageList pages;
        for (int i = 0; i < count; ++i)
            pages.push_back(makePage(scannedGrey(std::uint32_t(i + 1)), format.bits, format.samples));

        auto start = std::chrono::steady_clock::now();
        // Every generated page has text, so a shorter list afterwards means a page was misjudged;
        // the write below then gets the shorter list.
        removeBlankPages(pages, 0.0024);
        const double detect = secondsSince(start);
        if (int(pages.size()) != count)
            std::fprintf(stderr, "a page with text was taken for blank\n");

        const QString fileName = dir.filePath(QString::fromLatin1(format.name) + ".tif");
        start = std::chrono::steady_clock::now();
        writeMultiPageTiff(fileName, pages, {});
        const double write = secondsSince(start);
        // Averaged over count even when detection removed pages.
        const double bytes = double(QFileInfo(fileName).size()) / count;
        // Rates are pages over elapsed seconds, e.g. 6 pages in 0.5 s print 12.0.
        std::printf("%-6s %14.1f %14.2f %16.0f\n", format.name, count / detect, count / write, bytes);
    }
    return 0;
}
