// How fast documents too large for memory and disk are refused: many empty
// A4 pages and many colour A4 scans (one shared image, so the PDF stays
// small). Prints the seconds until the refusal and its log line. A document
// that does fit is rendered in full, its pages in files: choose counts above
// what the machine holds.
//
// usage: huge_document_bench [empty pages, default 20000] [colour pages, default 2000]

#include <cstdio>
#include <string>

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

TestPdf emptyPages(int count)
{
    TestPdf pdf;
    TestPage page;
    page.width = kA4Width;
    page.height = kA4Height;
    pdf.pages.assign(count, page);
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
    std::printf("%-24s %6.2f s  %s  %s\n", name, seconds, ok ? "rendered" : "refused",
                messages.empty() ? "" : qPrintable(messages.back().MsgData.toString()));
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int empty = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int colour = argc > 2 ? std::atoi(argv[2]) : 2000;
    QTemporaryDir dir;
    measure((std::to_string(empty) + " empty pages").c_str(), emptyPages(empty), dir.filePath("empty.pdf"));
    measure((std::to_string(colour) + " colour scans").c_str(), colourScans(colour), dir.filePath("colour.pdf"));
    return 0;
}
