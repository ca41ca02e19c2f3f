#include "RecognitionJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/renderer.h>

#include "TiffPageReader.h"
#include "common/AffinityCores.h"
#include "ocr/NSOCRApi.h"

namespace papyra::ocr {

namespace {

constexpr const char* kTessdata = "/usr/share/tesseract-ocr/5/tessdata";
// German first: with English first the recogniser drops umlauts.
constexpr const char* kLanguages = "deu+eng";

// Stages of one page, in per mille of the page.
constexpr int kPageRead = 100;
constexpr int kRecognitionSpan = 700;   // Tesseract's own 0..100 mapped onto this
constexpr int kRecognised = 850;
constexpr int kPageDone = 1000;

void raiseTo(std::atomic<int>& value, int candidate)
{
    int current = value.load();
    while (current < candidate && !value.compare_exchange_weak(current, candidate)) {
    }
}

} // namespace

// What Tesseract's progress and cancel hooks need to reach: set as the
// monitor's cancel_this, which both hooks receive.
struct RecognitionJob::PageContext
{
    RecognitionJob* job;
    int slot;
};

RecognitionJob::RecognitionJob(JobSettings settings)
    : m_settings(std::move(settings))
    , m_pageFiles(static_cast<size_t>(m_settings.pageCount))
    , m_pageProgress(new std::atomic<int>[static_cast<size_t>(m_settings.pageCount)]())
{
}

RecognitionJob::~RecognitionJob()
{
    cancel();
    joinAll();
}

int RecognitionJob::recognisersFor(int requested, int pages)
{
    const int wanted = requested > 0 ? requested : papyra::common::affinityCores();
    return std::max(1, std::min(wanted, pages));
}

int32_t RecognitionJob::start()
{
    if (!m_tempDir.isValid())
        return NSOCR_ERROR_CANNOTSAVE;
    std::lock_guard lock(m_threadsMutex);
    m_started = true;
    const int count = recognisersFor(m_settings.recognisers, m_settings.pageCount);
    try {
        for (int i = 0; i < count; ++i) {
            m_active.fetch_add(1);
            m_threads.emplace_back(&RecognitionJob::runRecogniser, this);
        }
    } catch (const std::system_error&) {
        m_active.fetch_sub(1);
        fail(NSOCR_ERROR_OCRFAILED);
        return NSOCR_ERROR_OCRFAILED;
    }
    return 0;
}

void RecognitionJob::cancel()
{
    // A request after the last page is done changes nothing: the result stands.
    if (m_started.load() && m_active.load() == 0)
        return;
    int32_t none = 0;
    m_result.compare_exchange_strong(none, NSOCR_ERROR_CANCELLED);
    m_stop = true;
}

void RecognitionJob::fail(int32_t result)
{
    int32_t none = 0;
    m_result.compare_exchange_strong(none, result);
    m_stop = true;
}

void RecognitionJob::joinAll()
{
    std::lock_guard lock(m_threadsMutex);
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
}

int32_t RecognitionJob::wait()
{
    joinAll();
    return m_result.load();
}

int32_t RecognitionJob::state()
{
    if (m_active.load() > 0)
        return NSOCR_ERROR_OPERATIONNOTFINISHED;
    // Every recogniser has left its loop; joining only collects them.
    joinAll();
    return m_result.load();
}

int RecognitionJob::progress()
{
    if (m_active.load() == 0 && m_result.load() == 0)
        raiseTo(m_reportedProgress, 100);
    long long sum = 0;
    for (int i = 0; i < m_settings.pageCount; ++i)
        sum += m_pageProgress[i].load();
    // 100 is kept for the end, so a poller never sees it while threads still run.
    const int overall = static_cast<int>(std::min<long long>(99, sum / (10LL * std::max(1, m_settings.pageCount))));
    raiseTo(m_reportedProgress, overall);
    return m_reportedProgress.load();
}

void RecognitionJob::advancePage(int slot, int perMille)
{
    raiseTo(m_pageProgress[slot], perMille);
}

bool RecognitionJob::onCancelQuery(void* context, int)
{
    auto* page = static_cast<PageContext*>(context);
    return page->job->m_stop.load();
}

void RecognitionJob::runRecogniser()
{
    // Debian's Tesseract parallelises inside a page with OpenMP; with several
    // recognisers at once that only costs time. The setting is per thread.
    omp_set_max_active_levels(0);
    // Nothing may leave a thread: an escaping exception would end the host process.
    try {
        recogniseUntilDone();
    } catch (...) {
        fail(NSOCR_ERROR_OCRFAILED);
    }
    m_active.fetch_sub(1);
}

void RecognitionJob::recogniseUntilDone()
{
    tesseract::TessBaseAPI api;
    if (api.Init(kTessdata, kLanguages, tesseract::OEM_DEFAULT) != 0) {
        fail(NSOCR_ERROR_INITFAILED);
        return;
    }
    TiffPageReader reader(m_settings.tiffPath);
    if (!reader.isOpen()) {
        fail(NSOCR_ERROR_CANNOTLOADIMAGE);
        return;
    }
    // The API's default is a single block; documents need the layout analysis.
    api.SetPageSegMode(tesseract::PSM_AUTO);
    if (m_settings.jpegQuality > 0)
        api.SetVariable("jpg_quality", std::to_string(m_settings.jpegQuality).c_str());
    while (!m_stop.load()) {
        const int slot = m_nextSlot.fetch_add(1);
        if (slot >= m_settings.pageCount || !recognisePage(api, reader, slot))
            break;
    }
}

bool RecognitionJob::recognisePage(tesseract::TessBaseAPI& api, TiffPageReader& reader, int slot)
{
    Pix* pix = reader.readPage(m_settings.firstPage + slot);
    if (!pix) {
        fail(NSOCR_ERROR_CANNOTLOADIMAGE);
        return false;
    }
    // Reading a large page cannot be interrupted, and Tesseract asks for a cancel
    // only after its layout analysis: look here so a cancel does not wait for both.
    if (m_stop.load()) {
        pixDestroy(&pix);
        return false;
    }
    const int dpi = pixGetYRes(pix);
    api.SetImage(pix); // copies
    pixDestroy(&pix);
    api.SetSourceResolution(dpi);
    advancePage(slot, kPageRead);

    PageContext context{this, slot};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &RecognitionJob::onCancelQuery;
    monitor.cancel_this = &context;
    monitor.progress_callback2 = [](tesseract::ETEXT_DESC* desc, int, int, int, int) {
        auto* page = static_cast<PageContext*>(desc->cancel_this);
        const int percent = std::clamp<int>(desc->progress, 0, 100);
        page->job->advancePage(page->slot, kPageRead + percent * kRecognitionSpan / 100);
        return true;
    };
    // A page without text "fails" here yet still belongs in the document.
    api.Recognize(&monitor);
    if (m_stop.load())
        return false;
    advancePage(slot, kRecognised);

    char base[32];
    std::snprintf(base, sizeof base, "/page-%06d", slot);
    const std::string outputBase = m_tempDir.path() + base;
    bool written = false;
    {
        tesseract::TessPDFRenderer renderer(outputBase.c_str(), kTessdata, !m_settings.imageLayer);
        written = renderer.BeginDocument("") && renderer.AddImage(&api) && renderer.EndDocument();
    } // the renderer closes its file here
    api.Clear();
    if (!written) {
        fail(NSOCR_ERROR_OCRFAILED);
        return false;
    }
    m_pageFiles[static_cast<size_t>(slot)] = outputBase + ".pdf";
    // The renderer creates its file like any other; the page's text is the user's alone.
    ::chmod(m_pageFiles[static_cast<size_t>(slot)].c_str(), S_IRUSR | S_IWUSR);
    advancePage(slot, kPageDone);
    return true;
}

} // namespace papyra::ocr
