// Runs the real Glimra64 on a 16-page A4 document at 300 dpi, restricted to
// 1, 2, 4 and all cores, and reports pages per second and the worker
// process's peak memory (VmHWM). Run by hand: bench/worker/worker_bench.

#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "renderer/DocInfoFile.h"
#include "renderer/PageImage.h"
#include "renderer/TiffWriter.h"
#include "shared/LaunchToken.h"

using papyra::renderer::PageImage;
using papyra::renderer::PageList;

namespace {

constexpr int kPages = 16;
constexpr int kWidth = 2480; // A4 at 300 dpi
constexpr int kHeight = 3508;

// Five sample sentences, some with umlauts, for mixed German and English text.
const char* const kLines[] = {
    "Die Prüfung der Unterlagen ergab keine Beanstandungen.",
    "The quarterly report shows a steady growth in revenue.",
    "Bitte überweisen Sie den Betrag bis zum Monatsende.",
    "All invoices must be settled within thirty days.",
    "Für Rückfragen stehen wir Ihnen gern zur Verfügung.",
};

// 50 lines at a 62 px pitch from baseline 250, the last at 3288, inside the 3508 rows; line plus
// page index picks the sentence, so neighbouring pages differ.
QImage drawPage(int index)
{
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(46);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 50; ++line)
        painter.drawText(200, 250 + line * 62, QString::fromUtf8(kLines[(line + index) % 5]));
    return image;
}

// Mostly 1-bit pages, as scans of letters are; every fourth page grey.
PageImage toPage(const QImage& grey, bool bilevel)
{
    PageImage page;
    page.width = grey.width();
    page.height = grey.height();
    page.xResolution = page.yResolution = 300;
    page.samplesPerPixel = 1;
    page.bitsPerSample = bilevel ? 1 : 8;
    page.stride = bilevel ? (page.width + 7) / 8 : page.width;
    page.pixels.assign(static_cast<size_t>(page.stride) * page.height, bilevel ? 0xFF : 0);
    for (int y = 0; y < page.height; ++y) {
        const uchar* row = grey.constScanLine(y);
        std::uint8_t* out = page.pixels.data() + static_cast<size_t>(y) * page.stride;
        for (int x = 0; x < page.width; ++x) {
            if (!bilevel)
                out[x] = row[x];
            else if (row[x] < 128)
                out[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    return page;
}

// VmHWM, the process's peak resident set in kB, read from /proc; -1 when the file cannot be
// opened, e.g. once the process is gone.
long peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression hwm(QStringLiteral("VmHWM:\\s*(\\d+)"));
    return hwm.match(QString::fromLatin1(status.readAll())).captured(1).toLong();
}

// CPUs in this process's affinity mask, which may be fewer than the machine has.
int coreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return CPU_COUNT(&set);
}

} // namespace

int main(int argc, char* argv[])
{
    // A fixed UTF-8 locale, and an offscreen platform when none is set so the font drawing in
    // drawPage needs no display.
    qputenv("LC_ALL", "C.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString worker = QStringLiteral(PAPYRA_APP_DIR "/Glimra64");
    QTemporaryDir dir;
    PageList pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(toPage(drawPage(i), i % 4 != 3));

    const int all = coreCount();
    std::printf("Glimra64, %d A4 pages at 300 dpi (12 x 1-bit, 4 x grey)\n", kPages);
    std::printf("%6s %9s %9s %11s %10s\n", "cores", "seconds", "pages/s", "peak MiB", "PDF KiB");
    for (int cores : {1, 2, 4, all}) {
        if (cores > all)
            continue;
        const QString source = dir.filePath(QStringLiteral("pages.tif"));
        const QString info = dir.filePath(QStringLiteral("info.DAT"));
        const QString dest = dir.filePath(QStringLiteral("result_%1.pdf").arg(cores));
        // The writer gets a copy; pages itself is never handed to it, so each round starts from
        // the same sixteen pages.
        PageList copy = pages;
        papyra::renderer::writeMultiPageTiff(source, copy, [](int) {});
        papyra::renderer::saveDocInfoFile(info, {"Producer=Bench", "Title=Benchmark", "Company=", "CreationDate=",
                                                 "Creator=", "Author=", "Subject=", "Keywords="});

        QProcess process;
        // Runs in the child between fork and exec: keeps the first cores CPUs of the inherited
        // mask in CPU number order, and the worker inherits that mask; with a mask of 0-7 and
        // cores 2, CPUs 0 and 1 remain.
        process.setChildProcessModifier([cores] {
            cpu_set_t current;
            sched_getaffinity(0, sizeof(current), &current);
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cores; ++c) {
                if (CPU_ISSET(c, &current)) {
                    CPU_SET(c, &set);
                    ++taken;
                }
            }
            sched_setaffinity(0, sizeof(set), &set);
        });
        QElapsedTimer clock;
        clock.start();
        process.start(worker, {"Source=" + source, "Dest=" + dest, "Info=" + info,
                               "PID=" + papyra::shared::LaunchToken, "I=1", "PDFA=Yes"});
        long peak = 0;
        // The close timer keeps the process a second past the end: the peak is read well before it exits.
        while (!process.waitForFinished(50))
            peak = std::max(peak, peakKiB(process.processId()));
        // The worker's own close delay is not OCR work.
        const double seconds = (clock.elapsed() - 1000) / 1000.0;
        // Peak kB over 1024 gives MiB; the PDF size is shown in whole KiB, and a nonzero exit code
        // marks the row failed.
        std::printf("%6d %9.1f %9.2f %11.0f %10lld%s\n", cores, seconds, kPages / seconds, peak / 1024.0,
                    QFileInfo(dest).size() / 1024, process.exitCode() == 0 ? "" : "  (failed)");
        std::fflush(stdout);
    }
    return 0;
}
