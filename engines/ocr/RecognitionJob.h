#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrivateTempDir.h"

namespace tesseract {
class TessBaseAPI;
}

namespace papyra::ocr {

class TiffPageReader;

struct JobSettings
{
    std::string tiffPath;
    int firstPage = 0;   // index into the TIFF
    int pageCount = 0;   // pages from firstPage on
    int recognisers = 1; // threads; never more than pages
    bool imageLayer = true;
    int jpegQuality = 0;
};

// The recognition of a range of pages: a pool of recogniser threads, each with
// its own Tesseract instance and TIFF reader, takes pages in turn and turns each
// into a one-page searchable PDF in a private folder. Progress, state and
// cancel may be called from any thread; the destructor cancels and joins.
class RecognitionJob
{
public:
    explicit RecognitionJob(JobSettings settings);
    ~RecognitionJob();
    RecognitionJob(const RecognitionJob&) = delete;
    RecognitionJob& operator=(const RecognitionJob&) = delete;

    // 0, or an error result when the threads or the private folder cannot be made.
    int32_t start();
    void cancel();
    // Blocks until every recogniser has ended; the final result.
    int32_t wait();
    // NSOCR_ERROR_OPERATIONNOTFINISHED while recognisers run; once they have
    // all ended (and been joined) the final result: 0 or an error.
    int32_t state();
    // 0..100 over the whole range, never decreasing; 100 only once finished.
    int progress();

    // The one-page PDFs in page order; valid after a successful end.
    const std::vector<std::string>& pageFiles() const { return m_pageFiles; }

    static int recognisersFor(int requested, int pages);

private:
    struct PageContext;

    void runRecogniser();
    void recogniseUntilDone();
    bool recognisePage(tesseract::TessBaseAPI& api, TiffPageReader& reader, int slot);
    void fail(int32_t result);
    void advancePage(int slot, int perMille);
    void joinAll();
    static bool onCancelQuery(void* context, int words);

    const JobSettings m_settings;
    PrivateTempDir m_tempDir;
    std::vector<std::string> m_pageFiles;
    std::unique_ptr<std::atomic<int>[]> m_pageProgress; // per mille per page
    std::atomic<int> m_nextSlot{0};
    std::atomic<int> m_active{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_result{0};
    std::atomic<int> m_reportedProgress{0};
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

} // namespace papyra::ocr
