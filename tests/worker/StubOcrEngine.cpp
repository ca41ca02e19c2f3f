// A scripted stand-in for the OCR engine module. It records every call in a
// log and answers from a script that the tests set through StubOcr_* calls.
// Built twice: complete, and without Engine_InitializeAdvanced.

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <QFile>
#include <QString>

#include "ocr/NSOCRApi.h"
#include "StubOcrControl.h"

namespace {

// Fixed handles the stub hands out; tests expect exactly these numbers in the call log.
constexpr NSOCR_HANDLE kCfg = 11;
constexpr NSOCR_HANDLE kOcr = 12;
constexpr NSOCR_HANDLE kImg = 13;
constexpr NSOCR_HANDLE kSvr = 14;

// What each call returns, plus the polling script. A default Script makes every call succeed and
// lets recognition finish on the first state query.
struct Script {
    int32_t init = 0;
    int32_t svrCreate = 0;
    int32_t imgLoad = 0;
    int32_t start = 0;
    int32_t save = 0;
    // The answer state queries give once recognition is finished or cancelled.
    int32_t stateEnd = 0;
    // State queries answered with "running"; -1: until the cancel call.
    int32_t runningPolls = 0;
    // Answers for progress queries in turn. The hook and its context run on each progress query.
    std::vector<int32_t> progress;
    StubOcrPollHook hook = nullptr;
    void* hookContext = nullptr;
};

// Guards every global below. Each exported call takes this lock, and the log is copied under it.
std::mutex g_mutex;
Script g_script;
std::string g_log;
// Position in the progress list. It keeps counting past the end, and progressQuery clamps it to
// the last entry.
size_t g_progressIndex = 0;
// Set by the cancel call. From then on, state queries answer stateEnd whatever runningPolls holds.
bool g_cancelled = false;

// A null text appears in the log as "<null>" instead of breaking the conversion.
QString text(const char16_t* utf16)
{
    return utf16 ? QString::fromUtf16(utf16) : QStringLiteral("<null>");
}

void log(const QString& line)
{
    g_log += line.toStdString();
    g_log += '\n';
}

// With runningPolls 3, the first three queries answer "not finished" and the fourth answers
// stateEnd. With -1 the answer stays "not finished" until the cancel call.
int32_t stateQuery()
{
    if (g_cancelled)
        return g_script.stateEnd;
    if (g_script.runningPolls < 0)
        return NSOCR_ERROR_OPERATIONNOTFINISHED;
    if (g_script.runningPolls == 0)
        return g_script.stateEnd;
    --g_script.runningPolls;
    return NSOCR_ERROR_OPERATIONNOTFINISHED;
}

// With progress {0, 30, 100}, queries answer 0, 30 and 100, then 100 again on every later query.
// An empty list answers 0.
int32_t progressQuery()
{
    if (g_script.progress.empty())
        return 0;
    const int32_t value = g_script.progress[std::min(g_progressIndex, g_script.progress.size() - 1)];
    ++g_progressIndex;
    return value;
}

} // namespace

extern "C" {

void StubOcr_Reset()
{
    std::lock_guard lock(g_mutex);
    // Script, log, progress position and cancel flag are cleared together, so each new StubEngine
    // starts with no trace of an earlier test.
    g_script = Script{};
    g_log.clear();
    g_progressIndex = 0;
    g_cancelled = false;
}

void StubOcr_Set(const char* key, int32_t value)
{
    std::lock_guard lock(g_mutex);
    const std::string k(key);
    // The two arrays pair up by position. A key matching no name changes nothing.
    int32_t* fields[] = {&g_script.init, &g_script.svrCreate, &g_script.imgLoad, &g_script.start,
                         &g_script.save, &g_script.stateEnd, &g_script.runningPolls};
    const char* names[] = {"init", "svrCreate", "imgLoad", "start", "save", "stateEnd", "runningPolls"};
    for (size_t i = 0; i < std::size(names); ++i)
        if (k == names[i])
            *fields[i] = value;
}

void StubOcr_SetProgress(const int32_t* values, int32_t count)
{
    std::lock_guard lock(g_mutex);
    g_script.progress.assign(values, values + count);
}

void StubOcr_SetPollHook(StubOcrPollHook hook, void* context)
{
    std::lock_guard lock(g_mutex);
    g_script.hook = hook;
    g_script.hookContext = context;
}

const char* StubOcr_Log()
{
    // The copy is static, so the returned pointer stays valid after the lock is released, until
    // the next call replaces it.
    static std::string copy;
    std::lock_guard lock(g_mutex);
    copy = g_log;
    return copy.c_str();
}

#ifndef STUB_WITHOUT_INIT
int32_t Engine_InitializeAdvanced(NSOCR_HANDLE* CfgObj, NSOCR_HANDLE* OcrObj, NSOCR_HANDLE* ImgObj)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Engine_InitializeAdvanced"));
    // Only values above NSOCR_ERROR_FIRST count as failures, so the default 0 hands out the
    // handles and succeeds.
    if (g_script.init > NSOCR_ERROR_FIRST)
        return g_script.init;
    *CfgObj = kCfg;
    *OcrObj = kOcr;
    *ImgObj = kImg;
    return 0;
}
#endif

int32_t Engine_Uninitialize(void)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Engine_Uninitialize"));
    return 0;
}

int32_t Svr_Create(NSOCR_HANDLE CfgObj, int32_t Format, NSOCR_HANDLE* SvrObj)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Svr_Create %1 %2").arg(CfgObj).arg(Format));
    if (g_script.svrCreate > NSOCR_ERROR_FIRST)
        return g_script.svrCreate;
    *SvrObj = kSvr;
    return 0;
}

int32_t Svr_NewDocument(NSOCR_HANDLE SvrObj)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Svr_NewDocument %1").arg(SvrObj));
    return 0;
}

int32_t Cfg_SetOption(NSOCR_HANDLE CfgObj, int32_t BlockType, const char16_t* OptionPath, const char16_t* OptionValue)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Cfg_SetOption %1 %2 %3 %4").arg(CfgObj).arg(BlockType).arg(text(OptionPath), text(OptionValue)));
    return 0;
}

int32_t Svr_SetDocumentInfo(NSOCR_HANDLE SvrObj, int32_t InfoID, const char16_t* InfoStr)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Svr_SetDocumentInfo %1 %2 %3").arg(SvrObj).arg(InfoID).arg(text(InfoStr)));
    return 0;
}

int32_t Img_LoadFile(NSOCR_HANDLE ImgObj, const char16_t* FileName)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Img_LoadFile %1 %2").arg(ImgObj).arg(text(FileName)));
    // The scripted value is returned as it is, with no threshold check.
    return g_script.imgLoad;
}

int32_t Ocr_ProcessPages(NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj, int32_t PageIndexStart, int32_t PageIndexEnd,
                         int32_t OcrObjCnt, int32_t Flags)
{
    StubOcrPollHook hook = nullptr;
    void* context = nullptr;
    int32_t result = 0;
    {
        std::lock_guard lock(g_mutex);
        // State and progress queries are not logged, so the log does not depend on how often the
        // worker polls.
        switch (Flags) {
        case NSOCR_PROCESS_GETSTATE:
            return stateQuery();
        case NSOCR_PROCESS_GETPROGRESS:
            hook = g_script.hook;
            context = g_script.hookContext;
            result = progressQuery();
            break;
        case NSOCR_PROCESS_CANCEL:
            // The cancel call is logged with its own prefix, which the tests count.
            log(QStringLiteral("Ocr_ProcessPages cancel %1").arg(ImgObj));
            g_cancelled = true;
            return 0;
        default:
            log(QStringLiteral("Ocr_ProcessPages %1 %2 %3 %4 %5 %6")
                    .arg(ImgObj).arg(SvrObj).arg(PageIndexStart).arg(PageIndexEnd).arg(OcrObjCnt).arg(Flags));
            // The start call also returns its scripted value unchanged.
            return g_script.start;
        }
    }
    // Outside the lock: the hook may call back into the stub.
    if (hook)
        hook(context);
    return result;
}

int32_t Svr_SaveToFile(NSOCR_HANDLE SvrObj, const char16_t* FileName)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Svr_SaveToFile %1 %2").arg(SvrObj).arg(text(FileName)));
    // A scripted failure returns before any file is written, so these cases leave no destination.
    if (g_script.save > NSOCR_ERROR_FIRST)
        return g_script.save;
    QFile file(text(FileName));
    // With no scripted failure a real write is tried. A missing folder makes the open fail and
    // yields NSOCR_ERROR_CANNOTSAVE.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return NSOCR_ERROR_CANNOTSAVE;
    // The marker that the tests compare the destination's content with.
    file.write("%PDF-stub\n");
    return 0;
}

int32_t Img_Destroy(NSOCR_HANDLE ImgObj)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Img_Destroy %1").arg(ImgObj));
    return 0;
}

int32_t Svr_Destroy(NSOCR_HANDLE SvrObj)
{
    std::lock_guard lock(g_mutex);
    log(QStringLiteral("Svr_Destroy %1").arg(SvrObj));
    return 0;
}

} // extern "C"
