#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PdfDocumentWriter.h"

namespace papyra::ocr {

class RecognitionJob;

// The engine behind the C interface: hands out the integer handles and owns
// what they stand for. Every entry point may be called from any thread; the
// state, progress and cancel queries are made to be polled from one thread
// while another started the recognition.
class Engine
{
public:
    static Engine& instance();

    int32_t initialize(int32_t* cfg, int32_t* ocr, int32_t* img);
    int32_t uninitialize();
    int32_t createSaver(int32_t cfg, int32_t format, int32_t* svr);
    int32_t newDocument(int32_t svr);
    int32_t setOption(int32_t cfg, const std::string& path, const std::string& value);
    int32_t setDocumentInfo(int32_t svr, int32_t id, const std::string& value);
    int32_t loadImage(int32_t img, const std::string& path);
    int32_t processPages(int32_t img, int32_t svr, int32_t first, int32_t last, int32_t recognisers, int32_t flags);
    int32_t saveToFile(int32_t svr, const std::string& path);
    int32_t destroyImage(int32_t img);
    int32_t destroySaver(int32_t svr);

private:
    struct Config
    {
        std::map<std::string, std::string> options;
    };
    struct Image
    {
        std::string path;
        int pages = 0;
        std::shared_ptr<RecognitionJob> job;
    };
    struct Saver
    {
        int32_t cfg = 0;
        DocumentInfo info;
        std::shared_ptr<RecognitionJob> job;
    };

    Engine() = default;
    ~Engine();
    int32_t newHandle() { return m_nextHandle++; }
    std::shared_ptr<RecognitionJob> jobOf(int32_t img, int32_t* error);
    int32_t startRecognition(int32_t img, int32_t svr, int32_t first, int32_t last, int32_t recognisers, bool async);
    std::string option(int32_t cfg, const std::string& path, const std::string& fallback) const;
    // Moves the object of that handle out of objects; false when there is none.
    template <typename Object>
    bool take(std::map<int32_t, Object>& objects, int32_t handle, Object& taken);

    mutable std::mutex m_mutex;
    int32_t m_nextHandle = 1;
    std::map<int32_t, Config> m_configs;
    std::map<int32_t, bool> m_ocrObjects;
    std::map<int32_t, Image> m_images;
    std::map<int32_t, Saver> m_savers;
};

} // namespace papyra::ocr
