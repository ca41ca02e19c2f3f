#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "pdf/DynaPdfApi.h"
#include "renderer/PageImage.h"
#include "renderer/StepBound.h"

namespace papyra::platform {
class Task;
}

namespace papyra::renderer {

class EngineThread;
class SourceFile;
class TPDF;

// The rounded average of extracted characters per page above which a PDF is
// reported as already holding text.
constexpr int TextPerPageLimit = 500;

// How long one pass over a page's content may take before the page is
// abandoned: a real A4 scan renders in well under a second, so only a
// hostile or broken page comes near it.
constexpr quint32 PageTimeLimitMs = 60000;

// The deepest image (bits per pixel) of the page whose content is being
// parsed. One per thread: each render thread parses its own pages.
extern thread_local int MaxBitsPerPixel;

// GetExeDir() + "/dynapdf.so".
QString defaultPdfLibraryPath();

// total / pageCount, rounded to the nearest integer with halves to even.
// Throws papyra::platform::Exception when there are no pages.
int roundedAverage(quint32 total, int pageCount);

// Turns one PDF file into a list of page images and its document
// information, reporting through the task that owns it. Every operation is
// called on that task's thread; the engine runs on threads of its own, which
// the task never waits for beyond the page time limit or after a stop.
class TPDFToTiff {
public:
    // libraryPath: the PDF engine module; dynapdf.so beside the program by default.
    explicit TPDFToTiff(const QString& libraryPath = defaultPdfLibraryPath());
    ~TPDFToTiff();
    TPDFToTiff(const TPDFToTiff&) = delete;
    TPDFToTiff& operator=(const TPDFToTiff&) = delete;

    // True when every page has been rendered into the page list; false after
    // a failure, which it has already sent as MSG_LOG.
    bool PDFRenderFromFile(const QString& Source);
    // Deletes the pages that are almost entirely one colour; throws on failure.
    void RemoveBlankPages(double Tolerance);
    // Writes the pages as one multi-page TIFF, nothing when there are none.
    // A failure is sent as MSG_LOG through task and not raised.
    void SaveTiff(const QString& NewFileName, papyra::platform::Task& task);
    // Writes the document information file; throws on failure. PDFInfo is
    // empty afterwards either way.
    void SaveDocInfo(const QString& NewFileName, papyra::platform::Task& task);

    // Rendered pages are held compressed (PageImage::compressed), without pixels.
    const PageList& pages() const { return ImageEnMView; }
    const QStringList& docInfo() const { return PDFInfo; }
    // Threads that render pages at once, each with its own engine instance;
    // by default as many as the process may use cores and the page memory's
    // budget carries pages.
    void setRenderThreads(int threads);
    // Only for tests of the operations that work on a rendered page list.
    void setPagesForTest(PageList pages) { ImageEnMView = std::move(pages); }

    // Only for tests that must not wait a whole minute for a page to give up.
    void setPageTimeLimitForTest(quint32 milliseconds) { m_pageTimeLimitMs = milliseconds; }

    papyra::platform::Task* task = nullptr;

protected:
    int GetAverageTextLength(EngineThread& pdf, int pageCount, const StepBound& bound);
    void ImageEnMViewProgress(int per);

    PageList ImageEnMView;
    QStringList PDFInfo;

private:
    StepBound stepBound() const;
    void renderPages(const std::shared_ptr<const SourceFile>& source, int n, const StepBound& bound);
    void collectDocInfo(EngineThread& pdf, const StepBound& bound);
    void send(quint16 id, const QVariant& value);

    QString m_libraryPath;
    quint32 m_pageTimeLimitMs = PageTimeLimitMs;
    int m_renderThreads;
};

} // namespace papyra::renderer
