// ocr_bench [pages [--keep]]: makes an A4 300 dpi text document and measures pages per
// second with 1, 2, 4 and all recognisers, each run in a child process of its
// own so that its peak memory (ru_maxrss) is its own; then the PDF size per
// page type and JPEG quality against the TIFF the converter would write.
//
// ocr_bench --run <tiff> <recognisers> <pdf> [jpeg quality]: one measured run.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "OcrModule.h"
#include "TestTiff.h"

using namespace std::chrono_literals;
using namespace papyra::testing;
using Format = papyra::testing::TiffFormat;

namespace {

// 2480 x 3508 pixels is A4 at 300 dpi: 210 mm / 25.4 × 300 ≈ 2480.
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

// The words include umlauts and ß, so recognition meets non-ASCII letters. They are read as UTF-8
// below.
const char* const kWords[] = {"Größe", "Übung", "Straße", "quick", "brown", "fox", "jumps", "over", "the",
                              "lazy", "dog", "Rechnung", "Betrag", "Datum", "Kunde", "Lieferung", "invoice",
                              "amount", "delivery", "Zahlung", "innerhalb", "Tagen", "ohne", "Abzug"};

// Each seed always yields the same page. A plain page gets text rows every 64 px from y = 250 to
// below 3258, which is 47 rows. A colour page adds the gradient block and starts its dark red text
// at 1050, below the block, which gives 35 rows.
QImage textPage(int seed, bool colour)
{
    QImage image(kA4Width, kA4Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(42); // 10 pt at 300 dpi
    painter.setFont(font);
    std::mt19937 random(static_cast<unsigned>(seed));
    if (colour) {
        // A photo-like block: a gradient, as on a letterhead or a product sheet.
        QLinearGradient gradient(200, 200, 2280, 900);
        gradient.setColorAt(0, QColor(30, 90, 160));
        gradient.setColorAt(1, QColor(230, 160, 40));
        painter.fillRect(200, 200, 2080, 700, gradient);
    }
    painter.setPen(colour ? QColor(120, 20, 20) : QColor(Qt::black));
    for (int y = colour ? 1050 : 250; y < kA4Height - 250; y += 64) {
        QString line;
        // Random words are appended until the line reaches 80 characters, so each row holds 80
        // characters plus at most one more word and space.
        while (line.size() < 80)
            line += QString::fromUtf8(kWords[random() % std::size(kWords)]) + ' ';
        painter.drawText(200, y, line);
    }
    return image;
}

// Scanner-like noise on the paper, which is what makes grey and colour pages
// large in any lossless or lossy format.
QImage withNoise(QImage image, int seed)
{
    std::mt19937 random(static_cast<unsigned>(seed));
    // The same offset goes into all three channels, so the noise changes brightness only. Clamping
    // to 0..255 keeps white paper at 255 for any positive offset, so on white only the darkening
    // half of the noise shows. The scanLine cast relies on textPage's RGB32 format.
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = noise(random);
            line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                           std::clamp(qBlue(line[x]) + n, 0, 255));
        }
    }
    return image;
}

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is resident pages, for example 25600 × 4096 bytes = 100 MB. If
        // the file cannot be read, the result is 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

long peakMemoryKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs in the child. The first Ocr_ProcessPages call loads the pages into the recogniser. The loop
// then polls every 20 ms while the call reports NSOCR_ERROR_OPERATIONNOTFINISHED, and one last
// call gives the final result. ocrSeconds covers loading and recognition, and totalSeconds adds
// saving the PDF. The printed line must match the sscanf in measure field for field.
int runOnce(const QString& tiff, int recognisers, const QString& pdf, int quality)
{
    const OcrModule& ocr = OcrModule::instance();
    if (!ocr.isComplete()) {
        std::fprintf(stderr, "cannot load the module\n");
        return 2;
    }
    NSOCR_HANDLE cfg = 0, obj = 0, img = 0, svr = 0;
    ocr.Engine_InitializeAdvanced(&cfg, &obj, &img);
    ocr.Svr_Create(cfg, 6, &svr);
    ocr.Svr_NewDocument(svr);
    ocr.Cfg_SetOption(cfg, 0, u"Saver/PDF/ImageLayer", u"1");
    if (quality > 0)
        ocr.Cfg_SetOption(cfg, 0, u"Saver/PDF/JpegQuality", utf16(QString::number(quality)));
    const auto start = std::chrono::steady_clock::now();
    int32_t result = ocr.Img_LoadFile(img, utf16(tiff));
    if (result == 0)
        result = ocr.Ocr_ProcessPages(img, svr, 0, -1, recognisers, 257);
    // If polling returns any error other than not-finished, the loop ends and the call below
    // fetches that result.
    while (result == 0 && ocr.Ocr_ProcessPages(img, 0, 0, 0, 0, 2) == NSOCR_ERROR_OPERATIONNOTFINISHED)
        std::this_thread::sleep_for(20ms);
    if (result == 0)
        result = ocr.Ocr_ProcessPages(img, 0, 0, 0, 0, 2);
    const double ocrSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result == 0)
        result = ocr.Svr_SaveToFile(svr, utf16(pdf));
    const double totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ocr.Img_Destroy(img);
    ocr.Svr_Destroy(svr);
    ocr.Engine_Uninitialize();
    std::printf("%d %.2f %.2f %ld\n", result, ocrSeconds, totalSeconds, peakMemoryKb());
    return result == 0 ? 0 : 1;
}

struct RunResult
{
    bool ok = false;
    double ocrSeconds = 0;
    double totalSeconds = 0;
    long peakKb = 0;
};

// Waits for the child with no time limit. ok is set only when all four fields parse and the result
// is 0. A missing module or a crash leaves ok false and the times at zero. quality 0 passes no
// quality argument, so the child keeps its default.
RunResult measure(const QString& tiff, int recognisers, const QString& pdf, int quality = 0)
{
    QProcess child;
    QStringList args = {"--run", tiff, QString::number(recognisers), pdf};
    if (quality > 0)
        args << QString::number(quality);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(-1);
    RunResult r;
    int result = -1;
    const QByteArray out = child.readAllStandardOutput();
    if (std::sscanf(out.constData(), "%d %lf %lf %ld", &result, &r.ocrSeconds, &r.totalSeconds, &r.peakKb) == 4)
        r.ok = result == 0;
    return r;
}

void throughput(const QTemporaryDir& dir, int pages)
{
    const QString tiff = dir.filePath("text.tif");
    {
        // The page images are built in an inner scope, so they are freed before the runs start.
        std::vector<papyra::testing::TiffPage> document;
        for (int i = 0; i < pages; ++i)
            document.push_back({textPage(i, false).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), Format::Bilevel});
        papyra::testing::writeTiff(tiff, document);
    }
    // A child's ru_maxrss starts from what this process holds when it forks.
    malloc_trim(0);
    std::printf("(peak figures include %.0f MB this process holds when it starts a run)\n", residentMb());
    std::printf("%d text pages, A4 300 dpi, 1-bit G4 (%lld KB TIFF)\n", pages, QFileInfo(tiff).size() / 1024);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%d cores available, load average %.1f before the runs\n", int(std::thread::hardware_concurrency()),
                load[0]);
    std::printf("%-12s %10s %10s %10s %12s %10s\n", "recognisers", "ocr s", "merge s", "pages/s", "peak MB", "PDF KB");
    // 0 stands for all recognisers, as the printed label shows. The "merge s" column is total
    // minus OCR time, which is the saving step.
    for (int recognisers : {1, 2, 4, 0}) {
        const QString pdf = dir.filePath(QString("text-%1.pdf").arg(recognisers));
        const RunResult r = measure(tiff, recognisers, pdf);
        std::printf("%-12s %10.2f %10.2f %10.2f %12.0f %10lld%s\n",
                    recognisers ? qPrintable(QString::number(recognisers)) : "0 (all)", r.ocrSeconds,
                    r.totalSeconds - r.ocrSeconds, pages / r.totalSeconds, r.peakKb / 1024.0, QFileInfo(pdf).size() / 1024,
                    r.ok ? "" : "  FAILED");
        std::fflush(stdout);
    }
}

// Each page type is written as a one-page TIFF and converted at several JPEG qualities. The result
// of measure is ignored, and the size of a missing PDF prints as 0 KB.
void outputSizes(const QTemporaryDir& dir)
{
    struct Kind
    {
        const char* name;
        QImage image;
        Format format;
    };
    const Kind kinds[] = {
        {"1-bit text", textPage(1, false), Format::Bilevel},
        {"grey text", textPage(2, false), Format::Grey},
        {"grey scan", withNoise(textPage(3, false), 3), Format::Grey},
        {"colour text", textPage(4, true), Format::Rgb},
        {"colour scan", withNoise(textPage(5, true), 5), Format::Rgb},
    };
    std::printf("\nOne A4 page per type: TIFF (as the converter writes it) against the PDF\n");
    std::printf("%-12s %10s %8s %8s %8s %8s %8s\n", "page", "TIFF KB", "q50", "q60", "q70", "q75", "q85");
    for (const Kind& kind : kinds) {
        const QString tiff = dir.filePath(QString("%1.tif").arg(kind.name));
        papyra::testing::writeTiff(tiff, {{kind.image, kind.format}});
        std::printf("%-12s %10lld", kind.name, QFileInfo(tiff).size() / 1024);
        // Only grey and colour pages count as lossy. The 1-bit page is run once and printed in the
        // q60 column, and its other columns show "-".
        const bool lossy = kind.format != Format::Bilevel;
        for (int quality : {50, 60, 70, 75, 85}) {
            if (!lossy && quality != 60) {
                std::printf(" %8s", "-");
                continue;
            }
            const QString pdf = dir.filePath(QString("%1-%2.pdf").arg(kind.name).arg(quality));
            measure(tiff, 0, pdf, quality);
            std::printf(" %8lld", QFileInfo(pdf).size() / 1024);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A measured run returns before any Qt application is built in the child. It needs at least
    // the TIFF, the recogniser count and the PDF path.
    if (argc >= 5 && QByteArray(argv[1]) == "--run")
        return runOnce(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), QString::fromLocal8Bit(argv[4]),
                       argc >= 6 ? atoi(argv[5]) : 0);
    // Unlike the e2e benchmark, this forces offscreen even when a platform is already set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // --keep leaves the documents for a look at the images.
    const bool keep = argc >= 3 && QByteArray(argv[2]) == "--keep";
    dir.setAutoRemove(!keep);
    if (keep)
        std::printf("documents kept in %s\n", qPrintable(dir.path()));
    // The default is 16 pages. A count that is not a number gives atoi() = 0, which max raises to
    // 1.
    const int pages = argc >= 2 ? std::max(1, atoi(argv[1])) : 16;
    throughput(dir, pages);
    outputSizes(dir);
    return 0;
}
