// How documents that outgrow memory and disk end: a page too large to draw
// (200 x 200 inches) is refused before the engine draws it, and a long
// document of colour A4 scans (one shared image, so the PDF stays small) ends
// at the first page that can no longer be held. Prints the seconds until the
// end, the pages held, the peak memory so far and the last log line. A
// document that does fit is rendered in full: run it with TMPDIR on a small
// tmpfs, or choose a count above what the machine holds.
//
// usage: huge_document_bench [colour pages, default 2000]

#include <cstdio>
#include <string>

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "RecordingTask.h"
#include "TestPdf.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

constexpr double kA4Width = 595.276;
constexpr double kA4Height = 841.89;

// An A4 page, then one of 200 x 200 inches: 10.8 GB in colour at 300 dpi.
TestPdf oversizedPage()
{
    TestPdf pdf;
    TestPage page;
    page.width = kA4Width;
    page.height = kA4Height;
    pdf.pages.push_back(page);
    page.width = page.height = 14400;
    pdf.pages.push_back(page);
    return pdf;
}

// Every page draws the same 300 dpi RGB image, stored once.
TestPdf colourScans(int count)
{
    TestPdf pdf;
    const int width = 2480, height = 3508;
    pdf.extraObjects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height)
                               + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 0 >>\nstream\n\nendstream");
    TestPage page;
    page.width = kA4Width;
    page.height = kA4Height;
    page.extraResources = "/XObject << /Scan 1000 0 R >>";
    page.extraContent = "q 595.276 0 0 841.89 0 0 cm /Scan Do Q\n";
    pdf.pages.assign(count, page);
    return pdf;
}

void measure(const char* name, const TestPdf& pdf, const QString& path)
{
    pdf.save(path);
    RecordingTask recorder;
    TPDFToTiff renderer(QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so"));
    renderer.task = &recorder.task();
    QElapsedTimer clock;
    clock.start();
    const bool ok = renderer.PDFRenderFromFile(path);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const auto messages = recorder.messages();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-24s %6.2f s  %s, %zu pages held, peak %ld MiB  %s\n", name, seconds, ok ? "rendered" : "ended",
                renderer.pages().size(), usage.ru_maxrss / 1024,
                messages.empty() ? "" : qPrintable(messages.back().MsgData.toString()));
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int colour = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    measure("one page too large", oversizedPage(), dir.filePath("oversized.pdf"));
    measure((std::to_string(colour) + " colour scans").c_str(), colourScans(colour), dir.filePath("colour.pdf"));
    return 0;
}
