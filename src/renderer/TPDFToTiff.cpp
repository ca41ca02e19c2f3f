#include "renderer/TPDFToTiff.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "platform/Exception.h"
#include "platform/Task.h"
#include "renderer/BlankPageRemover.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/DocInfoFile.h"
#include "renderer/EngineThread.h"
#include "renderer/OrderedPagePool.h"
#include "renderer/PageDecoder.h"
#include "renderer/PageMemory.h"
#include "renderer/RenderThreads.h"
#include "renderer/SourceFile.h"
#include "renderer/TPDF.h"
#include "renderer/TiffWriter.h"
#include "shared/ClientRoutines.h"

namespace papyra::renderer {

using papyra::platform::Exception;

thread_local int MaxBitsPerPixel = 0;

namespace {

constexpr quint32 kImportFlags = 0x8FFFFFFE;
constexpr quint32 kImportFlags2 = 4;
constexpr quint32 kTextFlags = 7;
constexpr quint32 kParseFlags = 128;
constexpr quint32 kRenderFlags = 0x01E00000;
const QString kOpeningSubject = QStringLiteral("Opening the document");
const QString kDocInfoSubject = QStringLiteral("Reading the document information");
const QString kSourceChanged = QStringLiteral("The file was changed while it was being converted");

// Pages a pool thread may run ahead: enough to keep every thread busy past
// one slow page, few enough that waiting pages stay a small queue.
constexpr int kPagesInFlightPerThread = 2;

struct DocInfoItem {
    const char* key;
    TDocumentInfo item;
};

// The order of the lines in the document information file.
constexpr DocInfoItem kDocInfoItems[] = {
    {"Producer", diProducer}, {"Title", diTitle},     {"Company", diCompany}, {"CreationDate", diCreationDate},
    {"Creator", diCreator},   {"Author", diAuthor},   {"Subject", diSubject}, {"Keywords", diKeywords},
};

int InsertImageCallback(const void* /*Data*/, const TPDFImage* Image)
{
    if (static_cast<qint64>(Image->BitsPerPixel) > MaxBitsPerPixel)
        MaxBitsPerPixel = static_cast<int>(Image->BitsPerPixel);
    return 0;
}

// Raised by TPDF after the engine call that made the report has returned.
int PDFErrorProc(const void* /*Data*/, int /*ErrCode*/, const char* ErrMessage, int /*ErrType*/)
{
    throw Exception(QString::fromLocal8Bit(ErrMessage));
}

// Data is the document's stop flag, which the task raises when it is
// terminated or gives a step up; the engine asks between content operators,
// so even a page that would never end stops. An instance the task has given
// up may still ask long after the task has gone: the flag outlives it.
int AbortProc(const void* Data)
{
    return Data && static_cast<const std::atomic<bool>*>(Data)->load() ? 1 : 0;
}

QString byteSize(quint64 bytes)
{
    if (bytes >= 1000000000)
        return QString::number(static_cast<double>(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// "1.2 GB are available (1.8 GB of memory, 0.5 GB free in /tmp/x)"
QString availableText(quint64 room, const PageMemory::Space& space)
{
    return QStringLiteral("%1 are available (%2 of memory, %3 free in %4)")
        .arg(byteSize(room), byteSize(space.heap), byteSize(space.disk), space.folder);
}

struct PageFormat {
    TPixFormat pixFmt;
    int filter;
};

PageFormat formatForDepth(int bitsPerPixel)
{
    if (bitsPerPixel == 1)
        return {pxf1Bit, 3};
    if (bitsPerPixel == 8)
        return {pxfGray, 4};
    return {pxfRGB, 4};
}

// The decoded size of a page image in the pixel format it is rendered in.
quint64 pageImageBytes(double width, double height, TPixFormat pixFmt)
{
    const quint64 bits = pixFmt == pxf1Bit ? 1 : pixFmt == pxfGray ? 8 : 24;
    const quint64 stride = (static_cast<quint64>(width) * bits + 7) / 8;
    return stride * static_cast<quint64>(height);
}

// Steps shared by every engine instance of a render: the instance that reads
// the document's page count, text and information, and the one of each pool
// thread. Source is the SourceFile's engine path, so all read the same file.
// The stop flag or a page over the time limit stops every instance.
void openDocument(TPDF& pdf, const QString& Source, const std::atomic<bool>* stop, quint32 pageTimeLimitMs)
{
    pdf.SetOnErrorProc(nullptr, PDFErrorProc);
    pdf.SetAbortProc(stop, AbortProc);
    pdf.SetPageTimeLimit(pageTimeLimitMs);
    pdf.CreateNewPDF(QString());
    pdf.SetImportFlags(kImportFlags);
    pdf.SetImportFlags2(kImportFlags2);
    const int rc = pdf.OpenImportFile(Source, 0, QString());
    if (rc < 0)
        throw Exception(pdf.IsWrongPwd(rc) ? QStringLiteral("File is encrypted!") : QStringLiteral("PDF load Error"));
    if (pdf.ImportPDFFile(1, 1.0, 1.0) < 0)
        throw Exception(QStringLiteral("Import Error"));
    pdf.CloseImportFile();
    pdf.FlattenForm();
}

// Refused before the engine draws it: an image larger than what is left
// would fail half-way, or push other programs out of memory first.
void checkPageImageFits(int i, int width, int height, quint32 resolution, TPixFormat pixFmt)
{
    const double scale = resolution / 72.0;
    const quint64 need = pageImageBytes(std::ceil(std::max(0, width) * scale), std::ceil(std::max(0, height) * scale), pixFmt);
    const PageMemory::Space space = PageMemory::available();
    if (need > space.bufferRoom())
        throw Exception(QStringLiteral("Not enough memory for page %1: its image needs %2, %3")
                            .arg(i)
                            .arg(byteSize(need), availableText(space.bufferRoom(), space)));
}

// Decodes straight from the engine's buffer, which is released before the
// next page is rendered, whatever happens.
PageImage takeRenderedPage(TPDF& pdf)
{
    quint32 size = 0;
    const quint8* buffer = pdf.GetImageBuffer(size);
    PageImage page;
    try {
        page = decodeTiffPage(buffer, size);
    } catch (...) {
        pdf.FreeImageBuffer();
        throw;
    }
    pdf.FreeImageBuffer();
    return page;
}

quint64 heldBytes(const PageImage& page)
{
    return page.compressed ? page.compressed->size() : page.pixels.size();
}

// Empty while the pages held so far, page i's included, fit in what was
// left when the render began: held pages take page memory themselves, so
// what is left now already lacks them.
QString heldPageProblem(int i, quint64 held, const PageMemory::Space& space)
{
    if (held <= space.heldRoom())
        return {};
    return QStringLiteral("Not enough memory to hold page %1: the pages up to it need %2, %3")
        .arg(i)
        .arg(byteSize(held), availableText(space.heldRoom(), space));
}

// Every engine call for one page. The page's progress is due once its
// content has been parsed; it is compressed as soon as it is rendered.
void renderPage(TPDF& pdf, int i, const TPDFParseInterface& stack, PageOutcome& out)
{
    pdf.EditPage(i);
    MaxBitsPerPixel = 0;
    const int W = static_cast<int>(std::nearbyint(pdf.GetPageWidth()));
    const int H = static_cast<int>(std::nearbyint(pdf.GetPageHeight()));
    const quint32 Res = 2 * static_cast<quint32>(pdf.GetResolution());
    pdf.ParseContent(&pdf, stack, kParseFlags);
    pdf.EndPage();
    out.parsed = true;
    const PageFormat format = formatForDepth(MaxBitsPerPixel);
    checkPageImageFits(i, W, H, Res, format.pixFmt);
    pdf.RenderPageToImage(static_cast<quint32>(i), QString(), Res, W, H, kRenderFlags, format.pixFmt, format.filter, ifmTIFF);
    out.page = takeRenderedPage(pdf);
    compressPage(out.page);
}

// A pool thread's share of the render, with an engine instance of its own.
// Holds the source and the stop flag itself: an abandoned thread keeps its
// job, and with it its instance and the engine module, until it ends.
class PageRenderJob : public PageJob {
public:
    PageRenderJob(const QString& libraryPath, std::shared_ptr<const SourceFile> source, StopFlag stop, quint32 pageTimeLimitMs)
        : m_libraryPath(libraryPath)
        , m_source(std::move(source))
        , m_stop(std::move(stop))
        , m_pageTimeLimitMs(pageTimeLimitMs)
    {
        m_stack.InsertImage = InsertImageCallback;
    }
    ~PageRenderJob() override
    {
        if (!m_pdf || !m_setupFailure.isNull())
            return;
        try {
            m_pdf->FreePDF();
        } catch (const Exception&) {
            // The pages are done; a report while discarding changes nothing.
        }
    }

    PageOutcome run(int pageNumber) override
    {
        PageOutcome out;
        try {
            open();
            renderPage(*m_pdf, pageNumber, m_stack, out);
        } catch (const Exception& e) {
            fail(out, e.message());
        } catch (const std::bad_alloc&) {
            fail(out, QStringLiteral("Out of memory"));
        }
        return out;
    }

private:
    void open()
    {
        if (!m_setupFailure.isNull())
            throw Exception(m_setupFailure);
        if (m_pdf)
            return;
        try {
            m_pdf = std::make_unique<TPDF>(m_libraryPath);
            openDocument(*m_pdf, m_source->enginePath(), m_stop.get(), m_pageTimeLimitMs);
        } catch (const Exception& e) {
            m_setupFailure = e.message();
            throw;
        }
    }
    static void fail(PageOutcome& out, const QString& text)
    {
        out.failed = true;
        out.failure = text;
    }

    QString m_libraryPath;
    std::shared_ptr<const SourceFile> m_source;
    StopFlag m_stop;
    quint32 m_pageTimeLimitMs;
    TPDFParseInterface m_stack{};
    std::unique_ptr<TPDF> m_pdf;
    QString m_setupFailure;
};

} // namespace

QString defaultPdfLibraryPath()
{
    return papyra::shared::GetExeDir() + QStringLiteral("/dynapdf.so");
}

int roundedAverage(quint32 total, int pageCount)
{
    if (pageCount <= 0)
        throw Exception(QStringLiteral("The PDF has no pages"));
    // nearbyint rounds halves to the even neighbour: 500.5 gives 500.
    return static_cast<int>(std::nearbyint(static_cast<double>(total) / pageCount));
}

TPDFToTiff::TPDFToTiff(const QString& libraryPath)
    : m_libraryPath(libraryPath)
    , m_renderThreads(RenderThreads::forThisProcess())
{
    MaxBitsPerPixel = 0;
}

TPDFToTiff::~TPDFToTiff() = default;

void TPDFToTiff::send(quint16 id, const QVariant& value)
{
    if (task)
        task->comm().send(id, value);
}

bool TPDFToTiff::PDFRenderFromFile(const QString& Source)
{
    bool result = true;
    std::shared_ptr<const SourceFile> source;
    try {
        ImageEnMView.clear();
        send(MSG_LOG, Source);
        source = std::make_shared<const SourceFile>(Source);
        const StepBound bound = stepBound();
        // Its steps run on a thread of their own, each bounded as a page is.
        EngineThread pdf(m_libraryPath);
        auto pageCount = std::make_shared<int>(0);
        pdf.run(
            kOpeningSubject,
            [source, stop = bound.stop, limit = m_pageTimeLimitMs, pageCount](TPDF& engine) {
                openDocument(engine, source->enginePath(), stop.get(), limit);
                *pageCount = engine.GetPageCount();
            },
            bound);
        const int n = *pageCount;
        send(MSG_PAGECOUNT, n);
        if (GetAverageTextLength(pdf, n, bound) > TextPerPageLimit)
            send(MSG_NOTICE, QStringLiteral("Das PDF enthält bereits Text!"));
        collectDocInfo(pdf, bound);
        renderPages(source, n, bound);
        // Its pages may mix two versions.
        if (source->changedSinceOpen())
            throw Exception(kSourceChanged);
    } catch (const Exception& e) {
        // A file rewritten meanwhile may fail anywhere; the rewrite is the cause.
        send(MSG_LOG, source && source->changedSinceOpen() ? kSourceChanged : e.message());
        result = false;
    } catch (const std::bad_alloc&) {
        // A page that does not fit in memory ends this document, not the program.
        send(MSG_LOG, QStringLiteral("Out of memory"));
        result = false;
    } catch (const std::system_error& e) {
        send(MSG_LOG, QStringLiteral("Cannot start an engine thread: %1").arg(QString::fromLocal8Bit(e.what())));
        result = false;
    }
    return result;
}

StepBound TPDFToTiff::stepBound() const
{
    StepBound bound;
    bound.limit = std::chrono::milliseconds(m_pageTimeLimitMs);
    // Read on the task's thread only, which waits for every step.
    bound.stopRequested = [task = task] { return task && task->terminated(); };
    return bound;
}

int TPDFToTiff::GetAverageTextLength(EngineThread& pdf, int pageCount, const StepBound& bound)
{
    quint32 total = 0;
    for (int p = 1; p <= pageCount; ++p) {
        auto length = std::make_shared<quint32>(0);
        pdf.run(
            pageSubject(p),
            [p, length](TPDF& engine) {
                QString text;
                if (engine.ExtractText(p, kTextFlags, nullptr, text))
                    *length = static_cast<quint32>(text.size());
            },
            bound);
        total += *length;
    }
    return roundedAverage(total, pageCount);
}

void TPDFToTiff::collectDocInfo(EngineThread& pdf, const StepBound& bound)
{
    auto lines = std::make_shared<QStringList>();
    pdf.run(
        kDocInfoSubject,
        [lines](TPDF& engine) {
            for (const DocInfoItem& entry : kDocInfoItems) {
                const char16_t* value = nullptr;
                engine.GetDocInfo(entry.item, value);
                const QString text = value ? QString::fromUtf16(value) : QString();
                lines->append(QString::fromLatin1(entry.key) + QLatin1Char('=') + text);
            }
        },
        bound);
    PDFInfo.append(*lines);
}

// The pages render on a pool of their own engine instances; the task still
// hears of them, and lists them, in page order, and the first failure in
// that order ends the document as a serial render would have. Every page is
// held until the TIFF is written: the first one that no longer fits in what
// is left ends the document there.
void TPDFToTiff::renderPages(const std::shared_ptr<const SourceFile>& source, int n, const StepBound& bound)
{
    QString failure;
    bool failed = false;
    quint64 held = 0;
    const PageMemory::Space room = PageMemory::available();
    OrderedPagePool pool(m_renderThreads, kPagesInFlightPerThread * m_renderThreads);
    pool.run(
        n,
        [libraryPath = m_libraryPath, source, stop = bound.stop, limit = m_pageTimeLimitMs] {
            return std::make_unique<PageRenderJob>(libraryPath, source, stop, limit);
        },
        [&](int i, PageOutcome& outcome) {
            if (outcome.parsed)
                send(MSG_PROGRESS, i);
            if (outcome.failed) {
                failed = true;
                failure = outcome.failure;
                return false;
            }
            held += heldBytes(outcome.page);
            failure = heldPageProblem(i, held, room);
            if (!failure.isEmpty()) {
                failed = true;
                return false;
            }
            ImageEnMView.push_back(std::move(outcome.page));
            return true;
        },
        bound);
    if (failed)
        throw Exception(failure);
}

void TPDFToTiff::setRenderThreads(int threads)
{
    m_renderThreads = std::max(1, threads);
}

void TPDFToTiff::RemoveBlankPages(double Tolerance)
{
    removeBlankPages(ImageEnMView, Tolerance);
}

void TPDFToTiff::SaveTiff(const QString& NewFileName, papyra::platform::Task& task)
{
    if (ImageEnMView.empty())
        return;
    try {
        writeMultiPageTiff(NewFileName, ImageEnMView, [this](int percent) { ImageEnMViewProgress(percent); });
    } catch (const Exception& e) {
        task.comm().send(MSG_LOG, e.message());
    } catch (const std::exception& e) {
        task.comm().send(MSG_LOG, QString::fromLocal8Bit(e.what()));
    }
}

void TPDFToTiff::ImageEnMViewProgress(int per)
{
    send(MSG_PROGRESS, per);
}

void TPDFToTiff::SaveDocInfo(const QString& NewFileName, papyra::platform::Task& /*task*/)
{
    try {
        saveDocInfoFile(NewFileName, PDFInfo);
    } catch (...) {
        PDFInfo.clear();
        throw;
    }
    PDFInfo.clear();
}

} // namespace papyra::renderer
