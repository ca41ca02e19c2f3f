/*
 * Keeps configs, OCR objects, images and savers in maps keyed by integer handles, all guarded by
 * one mutex. An image records a validated TIFF path and its page count. processPages starts a
 * RecognitionJob over a range of those pages and stores the same shared job in both the image and
 * the saver, and saveToFile later writes the saver's job's pages to a PDF. Jobs that are displaced
 * or removed are moved into locals and released only after the mutex is unlocked. Handles must
 * come from initialize or createSaver, and an image must be loaded before any processing.
 */
#include "Engine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "RecognitionJob.h"
#include "TiffPageReader.h"
#include "ocr/NSOCRApi.h"

namespace papyra::ocr {

namespace {

// Read with the fallback "1": any value but "0" keeps the image layer.
constexpr const char* kImageLayerOption = "Saver/PDF/ImageLayer";
// Our own option, for measuring; the default keeps text crisp at about the
// size of the LZW source.
constexpr const char* kJpegQualityOption = "Saver/PDF/JpegQuality";
// startRecognition clamps whatever is set into 1 to 100.
constexpr int kDefaultJpegQuality = 60;
// Our own option: "0" never replaces an existing destination, not even one
// that appears during the recognition.
constexpr const char* kReplaceExistingOption = "Saver/ReplaceExisting";

} // namespace

Engine& Engine::instance()
{
    // A function-local static: built on first use, with initialization safe across threads, and
    // destroyed at exit, which runs uninitialize.
    static Engine engine;
    return engine;
}

Engine::~Engine()
{
    uninitialize();
}

int32_t Engine::initialize(int32_t* cfg, int32_t* ocr, int32_t* img)
{
    // Each call adds a fresh config, OCR object and image; earlier ones stay valid.
    if (!cfg || !ocr || !img)
        return NSOCR_ERROR_INVALIDPARAMETER;
    std::lock_guard lock(m_mutex);
    *cfg = newHandle();
    m_configs[*cfg] = Config{};
    *ocr = newHandle();
    m_ocrObjects[*ocr] = true;
    *img = newHandle();
    m_images[*img] = Image{};
    return 0;
}

int32_t Engine::uninitialize()
{
    std::map<int32_t, Image> images;
    std::map<int32_t, Saver> savers;
    {
        std::lock_guard lock(m_mutex);
        images.swap(m_images);
        savers.swap(m_savers);
        m_configs.clear();
        m_ocrObjects.clear();
    }
    // The maps go out of scope here, outside the lock: the last reference to a
    // job cancels and joins its threads, and a poller on another thread must
    // not wait for that behind the mutex.
    return 0;
}

int32_t Engine::createSaver(int32_t cfg, int32_t format, int32_t* svr)
{
    if (!svr)
        return NSOCR_ERROR_INVALIDPARAMETER;
    std::lock_guard lock(m_mutex);
    // The saver keeps only the config handle, and options are looked up again at each recognition
    // and save.
    if (!m_configs.contains(cfg))
        return NSOCR_ERROR_INVALIDOBJECT;
    if (format != NSOCR_SVR_FORMAT_PDF)
        return NSOCR_ERROR_INVALIDPARAMETER;
    *svr = newHandle();
    m_savers[*svr] = Saver{cfg, {}, nullptr};
    return 0;
}

int32_t Engine::newDocument(int32_t svr)
{
    // Declared before the lock_guard, so it is destroyed after the lock is released; the same
    // order is used in loadImage, startRecognition and saveToFile.
    std::shared_ptr<RecognitionJob> previous;
    std::lock_guard lock(m_mutex);
    auto it = m_savers.find(svr);
    if (it == m_savers.end())
        return NSOCR_ERROR_INVALIDOBJECT;
    // Only the saver lets go of the job; the image keeps its own reference.
    previous.swap(it->second.job);
    return 0;
}

int32_t Engine::setOption(int32_t cfg, const std::string& path, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    auto it = m_configs.find(cfg);
    if (it == m_configs.end())
        return NSOCR_ERROR_INVALIDOBJECT;
    if (path.empty())
        return NSOCR_ERROR_INVALIDPARAMETER;
    // Any non-empty option name is stored, known or not, and a later set replaces the value.
    it->second.options[path] = value;
    return 0;
}

// Takes no lock itself; its callers shown, startRecognition and saveToFile, already hold m_mutex.
std::string Engine::option(int32_t cfg, const std::string& path, const std::string& fallback) const
{
    auto config = m_configs.find(cfg);
    if (config == m_configs.end())
        return fallback;
    auto it = config->second.options.find(path);
    return it == config->second.options.end() ? fallback : it->second;
}

int32_t Engine::setDocumentInfo(int32_t svr, int32_t id, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    auto it = m_savers.find(svr);
    if (it == m_savers.end())
        return NSOCR_ERROR_INVALIDOBJECT;
    // Any id outside the range from author to keywords is refused before it is used as an index.
    if (id < NSOCR_INFO_AUTHOR || id > NSOCR_INFO_KEYWORDS)
        return NSOCR_ERROR_INVALIDPARAMETER;
    it->second.info[static_cast<size_t>(id)] = value;
    return 0;
}

int32_t Engine::loadImage(int32_t img, const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        // An early check so that a wrong handle costs no TIFF reading; the mutex is not held while
        // the file is read.
        if (!m_images.contains(img))
            return NSOCR_ERROR_INVALIDOBJECT;
    }
    if (path.empty())
        return NSOCR_ERROR_CANNOTLOADIMAGE;
    // Only the directories are read here; the pages are read by the recognisers.
    int pages = -1;
    {
        TiffPageReader reader(path);
        // The reader sits in its own block, so the file is closed before the lock is taken again.
        pages = reader.validatePages();
    }
    std::shared_ptr<RecognitionJob> previous;
    std::lock_guard lock(m_mutex);
    auto it = m_images.find(img);
    // Checked again because the image may have been destroyed while the file was read.
    if (it == m_images.end())
        return NSOCR_ERROR_INVALIDOBJECT;
    previous.swap(it->second.job);
    if (pages <= 0) {
        // A failed load also clears the earlier image, so pages 0 makes a later start return
        // NSOCR_ERROR_NOIMAGE.
        it->second = Image{};
        return NSOCR_ERROR_CANNOTLOADIMAGE;
    }
    it->second.path = path;
    it->second.pages = pages;
    return 0;
}

std::shared_ptr<RecognitionJob> Engine::jobOf(int32_t img, int32_t* error)
{
    std::lock_guard lock(m_mutex);
    auto it = m_images.find(img);
    *error = it == m_images.end() ? NSOCR_ERROR_INVALIDOBJECT : 0;
    return it == m_images.end() ? nullptr : it->second.job;
}

int32_t Engine::processPages(int32_t img, int32_t svr, int32_t first, int32_t last, int32_t recognisers, int32_t flags)
{
    if (flags == NSOCR_PROCESS_GETSTATE || flags == NSOCR_PROCESS_GETPROGRESS || flags == NSOCR_PROCESS_CANCEL) {
        int32_t error = 0;
        std::shared_ptr<RecognitionJob> job = jobOf(img, &error);
        if (error)
            return error;
        // With no job, the state, the progress and a cancel all report 0.
        if (!job)
            return 0;
        if (flags == NSOCR_PROCESS_GETSTATE)
            return job->state();
        if (flags == NSOCR_PROCESS_GETPROGRESS)
            return job->progress();
        job->cancel();
        return 0;
    }
    // At least one bit of NSOCR_PROCESS_FLAGS must be set; the async bit chooses waiting or not.
    if (!(flags & NSOCR_PROCESS_FLAGS))
        return NSOCR_ERROR_INVALIDPARAMETER;
    return startRecognition(img, svr, first, last, recognisers, flags & NSOCR_PROCESS_ASYNC);
}

int32_t Engine::startRecognition(int32_t img, int32_t svr, int32_t first, int32_t last, int32_t recognisers,
                                 bool async)
{
    std::shared_ptr<RecognitionJob> job;
    std::shared_ptr<RecognitionJob> previousOfImage;
    std::shared_ptr<RecognitionJob> previousOfSaver;
    {
        std::lock_guard lock(m_mutex);
        auto image = m_images.find(img);
        auto saver = m_savers.find(svr);
        if (image == m_images.end() || saver == m_savers.end())
            return NSOCR_ERROR_INVALIDOBJECT;
        if (image->second.pages <= 0)
            return NSOCR_ERROR_NOIMAGE;
        // A running job blocks a second start on the same image; a finished one is simply
        // replaced.
        if (image->second.job && image->second.job->state() == NSOCR_ERROR_OPERATIONNOTFINISHED)
            return NSOCR_ERROR_OPERATIONNOTFINISHED;
        const int pages = image->second.pages;
        // -1 means through the last page: with 5 pages, first 2 and last -1 give last 4 and a
        // pageCount of 3.
        if (last == -1)
            last = pages - 1;
        if (first < 0 || first >= pages || last < first || last >= pages || recognisers < 0)
            return NSOCR_ERROR_INVALIDPARAMETER;

        JobSettings settings;
        settings.tiffPath = image->second.path;
        settings.firstPage = first;
        settings.pageCount = last - first + 1;
        settings.recognisers = recognisers;
        settings.imageLayer = option(saver->second.cfg, kImageLayerOption, "1") != "0";
        // "150" becomes 100 and "0" becomes 1.
        settings.jpegQuality = std::clamp(std::stoi(option(saver->second.cfg, kJpegQualityOption,
                                                           std::to_string(kDefaultJpegQuality))),
                                          1, 100);
        job = std::make_shared<RecognitionJob>(std::move(settings));
        // Started before it is published, so a poller never sees a job that
        // has not begun as one that has ended.
        const int32_t started = job->start();
        if (started != 0)
            return started;
        // The new job goes into both image and saver; the old ones move to locals that are
        // released after the lock.
        previousOfImage = std::exchange(image->second.job, job);
        previousOfSaver = std::exchange(saver->second.job, job);
    }
    if (async)
        return 0;
    // Waits outside the lock, so other threads can still poll or cancel.
    return job->wait();
}

int32_t Engine::saveToFile(int32_t svr, const std::string& path)
{
    std::shared_ptr<RecognitionJob> job;
    DocumentInfo info;
    bool replaceExisting = true;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_savers.find(svr);
        if (it == m_savers.end())
            return NSOCR_ERROR_INVALIDOBJECT;
        job = it->second.job;
        info = it->second.info;
        replaceExisting = option(it->second.cfg, kReplaceExistingOption, "1") != "0";
    }
    if (path.empty())
        return NSOCR_ERROR_INVALIDPARAMETER;
    if (!job)
        return NSOCR_ERROR_NOIMAGE;
    // Only 0, a finished and successful job, is saved; any other state, such as
    // NSOCR_ERROR_OPERATIONNOTFINISHED, is returned unchanged.
    const int32_t state = job->state();
    if (state != 0)
        return state;
    // The local reference keeps the job alive during writing, even if the saver is destroyed
    // meanwhile.
    PdfDocumentWriter writer(job->pageFiles(), std::move(info));
    if (writer.write(path, replaceExisting))
        return 0;
    return writer.destinationExisted() ? NSOCR_ERROR_FILEEXISTS : NSOCR_ERROR_CANNOTSAVE;
}

template <typename Object>
bool Engine::take(std::map<int32_t, Object>& objects, int32_t handle, Object& taken)
{
    std::lock_guard lock(m_mutex);
    auto it = objects.find(handle);
    if (it == objects.end())
        return false;
    // The object is moved out under the lock; the caller's copy is destroyed only after take
    // returns and the lock is gone.
    taken = std::move(it->second);
    objects.erase(it);
    return true;
}

int32_t Engine::destroyImage(int32_t img)
{
    // Freed outside the lock: a job no saver holds ends with the image.
    Image image;
    // A job that a saver still holds outlives the image.
    return take(m_images, img, image) ? 0 : NSOCR_ERROR_INVALIDOBJECT;
}

int32_t Engine::destroySaver(int32_t svr)
{
    Saver saver;
    return take(m_savers, svr, saver) ? 0 : NSOCR_ERROR_INVALIDOBJECT;
}

} // namespace papyra::ocr
