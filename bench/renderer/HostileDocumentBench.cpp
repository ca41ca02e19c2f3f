// What a page the PDF library never comes back from costs: the seconds until
// its document ends (when the converter's next queued file starts), the
// seconds the next document then takes, and what the abandoned thread goes on
// using, sampled every few seconds until it ends or the watch is over.
//
// usage: hostile_document_bench form|jbig2 [page limit s, default 60] [watch s, default 300]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <unistd.h>

#include "HostilePages.h"
#include "RecordingTask.h"
#include "TestPdf.h"
#include "renderer/DetachedThread.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

struct ThreadUse {
    int tid = 0;
    double cpuSeconds = 0;
};

// The thread the converter lowered to the lowest priority: the abandoned one.
ThreadUse abandonedThread()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream stat("/proc/self/task/" + name.toStdString() + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command's closing parenthesis: state is field 3.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field[20];
        for (std::string& f : field)
            rest >> f;
        // utime, stime and nice are fields 14, 15 and 19.
        if (std::atoi(field[16].c_str()) == 19)
            return {name.toInt(), (std::atof(field[11].c_str()) + std::atof(field[12].c_str())) / double(ticks)};
    }
    return {};
}

long residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

// Seconds until PDFRenderFromFile returned; lastLog empty when it rendered.
double render(const QString& path, quint32 limitMs, QString& lastLog)
{
    RecordingTask recorder;
    TPDFToTiff renderer(QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so"));
    renderer.task = &recorder.task();
    renderer.setPageTimeLimitForTest(limitMs);
    QElapsedTimer clock;
    clock.start();
    const bool ok = renderer.PDFRenderFromFile(path);
    const auto messages = recorder.messages();
    lastLog = ok || messages.empty() ? QString() : messages.back().MsgData.toString();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string kind = argc > 1 ? argv[1] : "form";
    const quint32 limitMs = static_cast<quint32>((argc > 2 ? std::atof(argv[2]) : 60) * 1000);
    const int watchSeconds = argc > 3 ? std::atoi(argv[3]) : 300;
    QTemporaryDir dir;

    TestPdf hostile;
    hostile.pages.push_back(TestPage{});
    hostile.pages.push_back(kind == "jbig2" ? enormousJbig2Region(hostile) : sharedFieldChildren(hostile));
    hostile.save(dir.filePath("hostile.pdf"));
    TestPdf next;
    TestPage text;
    text.lines = {"Rechnung 4711"};
    next.pages = {text, text};
    next.save(dir.filePath("next.pdf"));

    std::printf("memory before: %ld MB\n", residentMegabytes());
    QString log;
    const double ended = render(dir.filePath("hostile.pdf"), limitMs, log);
    std::printf("%s: ended after %.2f s: %s\n", kind.c_str(), ended, qPrintable(log));
    const double nextTook = render(dir.filePath("next.pdf"), limitMs, log);
    std::printf("next document: %.2f s: %s\n", nextTook, log.isEmpty() ? "rendered" : qPrintable(log));

    QElapsedTimer watch;
    watch.start();
    while (DetachedThread::abandonedRunning() > 0 && watch.elapsed() < watchSeconds * 1000LL) {
        const ThreadUse use = abandonedThread();
        std::printf("%4.0f s after: abandoned threads %d, thread %d at %.1f s CPU, process %ld MB\n", watch.elapsed() / 1000.0,
                    DetachedThread::abandonedRunning(), use.tid, use.cpuSeconds, residentMegabytes());
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    std::printf("after %.0f s: abandoned threads %d, process %ld MB\n", watch.elapsed() / 1000.0, DetachedThread::abandonedRunning(),
                residentMegabytes());
    std::fflush(nullptr);
    // A thread still inside the library: end without tearing it down.
    _exit(0);
}
