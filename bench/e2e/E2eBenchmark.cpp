// The whole conversion path for one document: render and TIFF in this
// process (as the converter's task does them), then OCR in the real worker.
// Prints pages per second per stage and end to end, and each side's peak
// memory, anonymous and file-backed apart.
//
//   e2e_benchmark [pages=20] [bilevel|grey|colour|mixed|text]
//   e2e_benchmark --make file.pdf pages bilevel|grey|colour|mixed|text   (the document alone)
//
// "text" pages are born-digital: text in a standard font and no image, as
// word processors write them. TMPDIR decides where the cache folder and the
// page files go (a tmpfs, say).

#include <cstdio>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "PdfFixtures.h"
#include "RssSampler.h"
#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/Task.h"
#include "platform/TaskControl.h"
#include "renderer/TPDFToTiff.h"
#include "shared/ClientRoutines.h"
#include "shared/LaunchToken.h"

// The worker is spawned with this process's whole environment, so it inherits the TMPDIR that main
// points at the temporary folder before anything else runs.
extern char** environ;

namespace {

using papyra::testing::ScanKind;

// Seconds of the three converter steps, filled in order by renderAndSave. A step after a failure
// keeps its zero. A non-empty error means main stops before starting the worker.
struct ConverterTimes {
    double renderSeconds = 0;
    double tiffSeconds = 0;
    double docInfoSeconds = 0;
    qint64 tiffBytes = 0;
    int pages = 0;
    QString error;
};

// exitCode stays -1 when the spawn fails or the worker ends other than by exiting. maxRssKiB is
// the kernel's peak of the total from wait4, and peak is the sampled anonymous, file and shmem
// split.
struct WorkerRun {
    double seconds = 0;
    long maxRssKiB = 0;
    RssSampler::Peak peak;
    int exitCode = -1;
};

// Always 38 lines: a heading with the page number, then 37 numbered lines that cycle through
// sampleLines. With 5 sample lines, line "7." takes sample[6 % 5] = sample[1]. sampleLines must
// not be empty, since the index is taken modulo its size.
QStringList pageLines(int page)
{
    QStringList lines;
    const QStringList sample = papyra::testing::sampleLines();
    lines << QStringLiteral("Seite %1 von einem Prüfbericht").arg(page);
    for (int i = 0; lines.size() < 38; ++i)
        lines << QStringLiteral("%1. %2").arg(i + 1).arg(sample[i % sample.size()]);
    return lines;
}

// Any name other than mixed, bilevel or colour gives Grey, and that includes "text" and
// misspellings. For mixed, odd pages are bilevel and even pages grey, so page 1 is bilevel.
ScanKind scanKind(const QByteArray& name, int page)
{
    if (name == "mixed") // black-and-white and grey pages taking turns
        return page % 2 == 1 ? ScanKind::Bilevel : ScanKind::Grey;
    return name == "bilevel" ? ScanKind::Bilevel : name == "colour" ? ScanKind::Colour : ScanKind::Grey;
}

// Text pages carry their lines as real text and no image. Every other kind carries one 300 dpi
// scan per page, drawn from the same lines. A page count of zero or less yields a PDF with an
// empty page list.
QByteArray makeDocument(int pages, const QByteArray& kindName)
{
    QList<papyra::testing::PdfPage> list;
    for (int p = 1; p <= pages; ++p) {
        papyra::testing::PdfPage page;
        page.size = papyra::testing::kA4Points;
        if (kindName == "text")
            page.textLines = pageLines(p);
        else
            page.image = papyra::testing::renderScan(pageLines(p), scanKind(kindName, p), page.size, 300, 11);
        list << page;
    }
    return papyra::testing::makePdf(list, {QStringLiteral("Benchmark"), QStringLiteral("Jörg Müller"),
                                           QStringLiteral("Scanner"), QStringLiteral("Messung"),
                                           QStringLiteral("OCR")});
}

// The converter task's steps, each timed on the task's own thread.
ConverterTimes renderAndSave(const QString& source, const QString& tiff, const QString& info)
{
    ConverterTimes times;
    // times is captured by reference and read once waitFor returns, so the procedure has to finish
    // its writes on the task's thread before renderAndSave hands times back.
    auto procedure = [&](papyra::platform::Task& task) {
        papyra::renderer::TPDFToTiff renderer;
        renderer.task = &task;
        try {
            QElapsedTimer clock;
            clock.start();
            // On a failed render, or on an Exception from any step, error is set and the steps not
            // reached keep their zero times and sizes.
            if (!renderer.PDFRenderFromFile(source)) {
                times.error = QStringLiteral("render failed");
                return;
            }
            times.pages = int(renderer.pages().size());
            times.renderSeconds = clock.nsecsElapsed() / 1e9;
            // restart zeroes the clock, so each field covers its own step only. The page count
            // taken before it is cheap and does not skew the render time.
            clock.restart();
            renderer.SaveTiff(tiff, task);
            times.tiffSeconds = clock.nsecsElapsed() / 1e9;
            times.tiffBytes = QFileInfo(tiff).size();
            clock.restart();
            renderer.SaveDocInfo(info, task);
            times.docInfoSeconds = clock.nsecsElapsed() / 1e9;
        } catch (const papyra::platform::Exception& e) {
            times.error = e.message();
        }
    };
    auto control = papyra::platform::createTask(procedure, QStringLiteral("PDF2Tiff"));
    control->run();
    control->waitFor(24 * 3600 * 1000);
    return times;
}

WorkerRun runWorker(const QString& workerPath, const QString& arguments)
{
    // The worker path is wrapped in double quotes so that a path with spaces stays one argument
    // after splitting. bytes owns the strings and must outlive pointers, which point into them.
    // The list ends with nullptr, as posix_spawn requires.
    QStringList argv = papyra::platform::splitCommandLine(QLatin1Char('"') + workerPath + "\" " + arguments);
    std::vector<QByteArray> bytes;
    for (const QString& arg : argv)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> pointers;
    for (QByteArray& b : bytes)
        pointers.push_back(b.data());
    pointers.push_back(nullptr);

    WorkerRun run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // argv[0] doubles as the program path, and posix_spawn does no PATH search. If the spawn
    // fails, run comes back with zero seconds and exitCode -1.
    if (posix_spawn(&pid, bytes[0].constData(), nullptr, nullptr, pointers.data(), environ) != 0)
        return run;
    // Sampling starts right after the spawn. wait4 blocks until the worker ends, and its rusage is
    // the worker's own, so maxRssKiB does not include this process. The sampler is stopped only
    // after the worker has been reaped.
    RssSampler sampler(pid);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peak = sampler.stop();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.maxRssKiB = usage.ru_maxrss;
    // A worker killed by a signal maps to -1, the same as a failed spawn, so main reports it as
    // failed.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// On Linux ru_maxrss is in KiB. It is the peak of this whole process since it started, so it
// includes Qt's start and the converter steps but not the document, which is made in a child.
long selfMaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    // This must be set before any application object exists, because the platform plugin is chosen
    // when the application object is built. A platform the user sets is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The document is made in a child process of its own, so the pages drawn
    // for it do not count in the converter side's peak memory.
    if (argc == 5 && QByteArray(argv[1]) == "--make") {
        // QGuiApplication is enough for drawing the scans. A page count that is not a number gives
        // toInt() = 0 and therefore an empty document.
        QGuiApplication app(argc, argv);
        return papyra::testing::writeFile(QString::fromLocal8Bit(argv[2]),
                                          makeDocument(QByteArray(argv[3]).toInt(), QByteArray(argv[4])))
            ? 0
            : 1;
    }
    // TMPDIR is pointed at a fresh temporary folder before QApplication and before GetCacheDir, so
    // the cache, the TIFF and the page files all live in it and are removed with tmp.
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QApplication app(argc, argv);

    // A non-numeric page count becomes 0 and is rejected by the check below.
    const int pages = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const QByteArray kindName = argc > 2 ? QByteArray(argv[2]) : QByteArray("grey");
    const QString workerPath = papyra::shared::GetExeDir() + "/Glimra64";
    if (pages < 1 || !QFileInfo(workerPath).isExecutable()) {
        std::fprintf(stderr, "usage: e2e_benchmark [pages] [bilevel|grey|colour|mixed|text]; needs Glimra64 beside it\n");
        return 2;
    }

    const QString source = tmp.filePath("Bericht.pdf");
    // This same executable is re-run with --make. QProcess::execute returns the child's exit code,
    // or a negative value when the child cannot start or crashes, and any non-zero result stops
    // here.
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {"--make", source, QString::number(pages), QString::fromLatin1(kindName)})
        != 0) {
        std::fprintf(stderr, "could not make the document\n");
        return 1;
    }
    const QString cache = papyra::shared::GetCacheDir();
    // GUID names keep the TIFF and the metadata file from clashing with files already in the cache
    // folder.
    const QString tiff = cache + "/" + papyra::shared::CreateGuidString() + ".tif";
    const QString info = cache + "/" + papyra::shared::CreateGuidString() + ".DAT";
    const QString dest = papyra::shared::InsertFileNameSuffix(source, "_OCR");

    QElapsedTimer total;
    total.start();
    // Samples this process only while the converter steps run, so the split peak excludes the
    // worker.
    RssSampler converterSampler(getpid());
    const ConverterTimes converter = renderAndSave(source, tiff, info);
    const RssSampler::Peak converterPeak = converterSampler.stop();
    if (!converter.error.isEmpty()) {
        std::fprintf(stderr, "converter side failed: %s\n", qPrintable(converter.error));
        return 1;
    }
    // The four-string arg fills %1 to %4 in that order, so PID= receives LaunchToken. The second
    // arg fills %5, so I= receives this process's id.
    const QString arguments = QStringLiteral("Source=\"%1\" Dest=\"%2\" Info=\"%3\" PID=\"%4\" I=%5 PDFA=Yes")
                                  .arg(tiff, dest, info, papyra::shared::LaunchToken)
                                  .arg(qint64(getpid()));
    const WorkerRun worker = runWorker(workerPath, arguments);
    // End to end covers the converter steps and the worker, but not making the document.
    const double seconds = total.nsecsElapsed() / 1e9;
    // Both are needed: an exit code of 0 with no output file also counts as failure.
    if (worker.exitCode != 0 || !QFileInfo::exists(dest)) {
        std::fprintf(stderr, "worker failed (exit %d)\n", worker.exitCode);
        return 1;
    }

    // n is a double so that pages per second are not cut to whole numbers.
    const double n = converter.pages;
    // "grey" becomes "grey scans at 300 dpi" and "text" becomes "text-only".
    const QByteArray kindLabel = kindName == "text" ? QByteArray("text-only") : kindName + " scans at 300 dpi";
    std::printf("document: %d A4 pages, %s, %.1f MiB PDF -> %.1f MiB TIFF -> %.1f MiB OCR PDF\n",
                converter.pages, kindLabel.constData(), QFileInfo(source).size() / 1048576.0,
                converter.tiffBytes / 1048576.0, QFileInfo(dest).size() / 1048576.0);
    std::printf("%-22s %9s %10s\n", "stage", "seconds", "pages/s");
    std::printf("%-22s %9.2f %10.2f\n", "render (import+pages)", converter.renderSeconds, n / converter.renderSeconds);
    std::printf("%-22s %9.2f %10.2f\n", "TIFF write", converter.tiffSeconds, n / converter.tiffSeconds);
    std::printf("%-22s %9.2f %10s\n", "metadata file", converter.docInfoSeconds, "-");
    std::printf("%-22s %9.2f %10.2f\n", "OCR worker (process)", worker.seconds, n / worker.seconds);
    std::printf("%-22s %9.2f %10.2f\n", "end to end", seconds, n / seconds);
    std::printf("peak memory: converter side %.0f MiB, worker %.0f MiB\n", selfMaxRssKiB() / 1024.0,
                worker.maxRssKiB / 1024.0);
    std::printf("%-22s %9s %9s %9s\n", "peak resident (MiB)", "anonymous", "file", "shmem");
    // Two rows, one per side, each printed from the same Peak fields.
    for (const auto& [side, peak] : {std::pair{"converter side", converterPeak}, std::pair{"worker", worker.peak}})
        std::printf("%-22s %9.0f %9.0f %9.0f\n", side, peak.anonKiB / 1024.0, peak.fileKiB / 1024.0, peak.shmemKiB / 1024.0);
    return 0;
}
