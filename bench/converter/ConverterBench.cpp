// The converter's part of a conversion on one PDF, as its task runs it:
// render (import, text test, pages) and the TIFF, timed apart, with the
// process's peak memory. Pin it to fewer cores with taskset.
//
//   converter_bench file.pdf [rounds=3]
//
// Prints one line per round: render seconds, TIFF seconds, their sum, the
// TIFF's size and the peak resident memory so far.

#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/Task.h"
#include "platform/TaskControl.h"
#include "renderer/TPDFToTiff.h"

namespace {

long peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: converter_bench file.pdf [rounds]\n");
        return 2;
    }
    const QString source = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    QTemporaryDir dir;
    for (int round = 1; round <= rounds; ++round) {
        double render = 0, tiff = 0;
        qint64 tiffBytes = 0;
        int pages = 0;
        bool ok = false;
        auto procedure = [&](papyra::platform::Task& task) {
            papyra::renderer::TPDFToTiff renderer;
            renderer.task = &task;
            QElapsedTimer clock;
            clock.start();
            ok = renderer.PDFRenderFromFile(source);
            render = clock.nsecsElapsed() / 1e9;
            pages = int(renderer.pages().size());
            clock.restart();
            const QString tiffName = dir.filePath(QStringLiteral("out.tif"));
            renderer.SaveTiff(tiffName, task);
            tiff = clock.nsecsElapsed() / 1e9;
            tiffBytes = QFileInfo(tiffName).size();
        };
        auto control = papyra::platform::createTask(procedure, QStringLiteral("PDF2Tiff"));
        control->run();
        control->waitFor(24 * 3600 * 1000);
        if (!ok) {
            std::fprintf(stderr, "render failed\n");
            return 1;
        }
        std::printf("round %d: %d pages  render %.2f s  TIFF %.2f s  converter %.2f s  TIFF %.1f MiB  peak RSS %ld MiB\n", round, pages,
                    render, tiff, render + tiff, double(tiffBytes) / 1048576.0, peakMiB());
        std::fflush(stdout);
    }
    return 0;
}
