// The OCR task run synchronously against the stub engine: what it asks of the
// engine, what it reports, and what it leaves on disk.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <new>

#include "ocr/NSOCRApi.h"
#include "platform/Task.h"
#include "platform/TaskState.h"
#include "StubEngine.h"
#include "TestFiles.h"
#include "worker/TOcrMain.h"
#include "worker/WorkerTaskMsg.h"

using papyra::testing::readFile;
using namespace papyra::platform;
using namespace papyra::worker;

namespace {

// Writes bytes to a file and truncates any earlier content. An ASSERT inside a void helper returns
// only from this helper, so a failed open marks the test failed but lets the caller go on.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One queued worker message, reduced to its id and payload so that tests can compare plain
// vectors.
struct Message {
    int id;
    QVariant data;
};

class OcrTaskTest : public ::testing::Test {
protected:
    // Sets up three paths in a fresh temporary folder and writes a source image and a metadata
    // file. It also scripts the full stub so that three state queries answer "running" while
    // progress moves through 0, 30 and 100.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_source = m_dir.filePath("4F1C-page.tif");
        m_info = m_dir.filePath("4F1C-info.DAT");
        m_dest = m_dir.filePath("Bericht_OCR.pdf");
        // The stub only logs the path it is given for the image, so any bytes will do as content.
        writeFile(m_source, "II*\0 stub pages");
        // The metadata is key=value lines separated by CRLF. The Author value holds a second "="
        // that the expected log keeps whole, so only the first "=" separates key from value.
        writeFile(m_info, "\xEF\xBB\xBFProducer=Writer 1.0\r\nTitle=Jahresbericht \xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "en\r\n"
                          "Company=Velmora\r\nCreationDate=D:20240101\r\nCreator=Schreiber\r\n"
                          "Author=Anna = M\xC3\xBCller\r\nSubject=Pr\xC3\xBC" "fung\r\nKeywords=OCR, PDF\r\n");
        // The constructor of m_full has already reset the stub, so in every test this script
        // starts from defaults.
        m_full.set("runningPolls", 3);
        m_full.setProgress({0, 30, 100});
    }

    // Fills the task parameters, then runs the OCR task synchronously on the calling thread. It
    // returns everything the task queued, in order. PDFA is always on, and Override is on only
    // when asked.
    std::vector<Message> run(const QString& library, bool overrideExisting = false)
    {
        // The parameters are taken from the paths at call time. Tests that change m_source, m_info
        // or m_dest after SetUp must do so before calling run.
        m_state.params.insert("Source", m_source);
        m_state.params.insert("Destination", m_dest);
        m_state.params.insert("Info", m_info);
        m_state.params.insert("Override", overrideExisting);
        m_state.params.insert("PDFA", true);
        // The task works on m_state, so the stop tests can set m_state.terminated before the run
        // or from inside it.
        Task task(m_state);
        TOcrMain::OcrTask(task, library);
        std::vector<Message> messages;
        for (const TaskState::Entry& entry : m_state.queue)
            messages.push_back({entry.message.MsgID, entry.message.MsgData});
        return messages;
    }

    // Collects the text of every failure message; an empty list means the run reported no failure.
    static QStringList failures(const std::vector<Message>& messages)
    {
        QStringList texts;
        for (const Message& m : messages)
            if (m.id == MSG_FAILURE)
                texts << m.data.toString();
        return texts;
    }

    // Collects the progress values the task sent, in order, which shows which engine answers
    // reached the user.
    static std::vector<int> progress(const std::vector<Message>& messages)
    {
        std::vector<int> values;
        for (const Message& m : messages)
            if (m.id == MSG_OCRPROGRESS)
                values.push_back(m.data.toInt());
        return values;
    }

    // Checks the frame that every run shares, success or failure: cancel is enabled first, the
    // destination is announced second and cancel is disabled last. Both the source and the
    // metadata file must be deleted.
    void expectCommonEnding(const std::vector<Message>& messages)
    {
        // At least three messages are needed for the indexed checks below; the ASSERT stops here
        // rather than reading past the end.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[0].id, MSG_CANCELENABLED);
        EXPECT_TRUE(messages[0].data.toBool());
        EXPECT_EQ(messages[1].id, MSG_DESTINATION);
        EXPECT_EQ(messages[1].data.toString(), m_dest);
        EXPECT_EQ(messages.back().id, MSG_CANCELENABLED);
        EXPECT_FALSE(messages.back().data.toBool());
        EXPECT_FALSE(QFile::exists(m_source));
        EXPECT_FALSE(QFile::exists(m_info));
    }

    QTemporaryDir m_dir;
    QString m_source, m_info, m_dest;
    // Loads the complete stub by path. The worker loads the same module, so it answers from the
    // script set here, and its calls land in this log.
    StubEngine m_full{STUB_NSOCR_PATH};
    TaskState m_state;
};

TEST_F(OcrTaskTest, ConvertsThroughTheEngineInOrderAndRemovesTheTemporaryFiles)
{
    const std::vector<Message> messages = run(m_full.path());

    EXPECT_TRUE(failures(messages).isEmpty());
    expectCommonEnding(messages);
    // The starting 0 is not sent because progress is reported only when it changes; 30 and 100
    // follow.
    EXPECT_EQ(progress(messages), (std::vector<int>{30, 100}));
    // The exact call sequence: the engine is set up, the saver created, options and document info
    // set, the image loaded and processed and the result saved. Image, saver and engine are then
    // released in that order. Handles 11, 13 and 14 are the stub's fixed configuration, image and
    // saver handles.
    const QStringList expected = {
        "Engine_InitializeAdvanced",
        "Svr_Create 11 6",
        "Svr_NewDocument 14",
        "Cfg_SetOption 11 0 Saver/PDF/ImageLayer 1",
        "Cfg_SetOption 11 0 Saver/ReplaceExisting 0",
        "Svr_SetDocumentInfo 14 3 Velmora Software Tools",
        "Svr_SetDocumentInfo 14 4 Jahresbericht über Größen",
        "Svr_SetDocumentInfo 14 1 Anna = Müller",
        "Svr_SetDocumentInfo 14 2 Schreiber",
        "Svr_SetDocumentInfo 14 5 Prüfung",
        "Svr_SetDocumentInfo 14 6 OCR, PDF",
        "Img_LoadFile 13 " + m_source,
        "Ocr_ProcessPages 13 14 0 -1 0 257",
        "Svr_SaveToFile 14 " + m_dest,
        "Img_Destroy 13",
        "Svr_Destroy 14",
        "Engine_Uninitialize",
    };
    EXPECT_EQ(m_full.log(), expected);
    // The stub's save writes this marker, which proves that the save reached the real destination.
    EXPECT_EQ(readFile(m_dest), "%PDF-stub\n");
}

TEST_F(OcrTaskTest, SendsProgressOnlyWhenItChangesAndNeverAnErrorResult)
{
    // Twelve state queries answer "running" before the state turns to finished.
    m_full.set("runningPolls", 12);
    // After the list runs out, the progress query keeps answering its last value, 100.
    m_full.setProgress({0, 0, 5, 5, 0x70000005, 5, 40, 40, 0x7FFFFFFF, 0x70000000, 100});

    const std::vector<Message> messages = run(m_full.path());

    // Only 5, 40 and 100 are sent. The leading zeros are no change, and each repeat is dropped,
    // including the 5 after the skipped 0x70000005. No error-range value is passed on.
    EXPECT_EQ(progress(messages), (std::vector<int>{5, 40, 100}));
}

TEST_F(OcrTaskTest, MissingMetadataFileGivesEmptyInformationButTheProducer)
{
    // Without the metadata file the task still runs and still sets every document field.
    QFile::remove(m_info);

    const std::vector<Message> messages = run(m_full.path());

    EXPECT_TRUE(failures(messages).isEmpty());
    const QStringList log = m_full.log();
    // Information field 3 still carries its full text, which no metadata file supplies here.
    EXPECT_TRUE(log.contains("Svr_SetDocumentInfo 14 3 Velmora Software Tools"));
    // Fields 4, 1, 2, 5 and 6 are each still set, with an empty value after the trailing space.
    for (int id : {4, 1, 2, 5, 6})
        EXPECT_TRUE(log.contains(QStringLiteral("Svr_SetDocumentInfo 14 %1 ").arg(id))) << id;
}

TEST_F(OcrTaskTest, UnreadableMetadataFileIsReportedWithTheFileError)
{
    // Opens like any file but fails on the first read, for root as for anyone.
    m_info = QStringLiteral("/proc/self/mem");

    // The single failure must name the unreadable path. The engine must never have been
    // initialised, which shows that metadata is read before any engine work.
    const QStringList texts = failures(run(m_full.path()));

    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("/proc/self/mem")) << texts[0].toStdString();
    EXPECT_EQ(m_full.count("Engine_InitializeAdvanced"), 0);
}

// One failing step: which stub script key to set and to what, which library to load, the one
// failure text expected, and whether image and saver existed and must be released.
struct FailureCase {
    const char* name;
    const char* scriptKey; // nullptr: the default script
    int32_t result;
    // withoutInit selects the stub built without Engine_InitializeAdvanced; noLibrary points at a
    // path where no module exists.
    bool withoutInit;
    bool noLibrary;
    QString expected;
    bool releaseBlock; // image and saver destroyed
};

class OcrTaskFailure : public OcrTaskTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OcrTaskFailure, IsReportedOnceAndEndsCommonly)
{
    const FailureCase& c = GetParam();
    // The no-init stub is a separate module with its own script and log. It is loaded for every
    // case, but only the withoutInit case hands it to the worker.
    StubEngine noInit(STUB_NSOCR_NOINIT_PATH);
    if (c.scriptKey)
        m_full.set(c.scriptKey, c.result);
    // noLibrary takes precedence over withoutInit; the bin/NSOCR.so path under the temporary
    // folder is never created.
    const QString library = c.noLibrary ? m_dir.filePath("bin/NSOCR.so") : c.withoutInit ? noInit.path() : m_full.path();

    const std::vector<Message> messages = run(library);

    EXPECT_EQ(failures(messages), QStringList{c.expected});
    expectCommonEnding(messages);
    // No failing step may leave a destination file behind.
    EXPECT_FALSE(QFile::exists(m_dest));
    const StubEngine& used = c.withoutInit ? noInit : m_full;
    // With no library the worker loads no stub, so nothing can be logged. In all other cases the
    // loaded engine is uninitialised exactly once.
    if (!c.noLibrary) {
        EXPECT_EQ(used.count("Engine_Uninitialize"), 1);
    }
    // Image and saver are released only when the failure came after both were made. A failed
    // engine load or saver create releases neither.
    EXPECT_EQ(used.count("Img_Destroy"), c.releaseBlock ? 1 : 0);
    EXPECT_EQ(used.count("Svr_Destroy"), c.releaseBlock ? 1 : 0);
}

// Each code appears in the message as its decimal value, for example 0x70000040 as 1879048256 and
// 0x70000020 as 1879048224.
INSTANTIATE_TEST_SUITE_P(
    Steps, OcrTaskFailure,
    ::testing::Values(
        FailureCase{"NoLibrary", nullptr, 0, false, true, "Cannot locate NSOCR.so!", false},
        FailureCase{"NoInitEntryPoint", nullptr, 0, true, false, "OCR Load Errorcode:1879113730", false},
        FailureCase{"InitFails", "init", 0x70000040, false, false, "OCR Load Errorcode:1879048256", false},
        FailureCase{"SaverFails", "svrCreate", 0x70000003, false, false, "OCR Server create error:1879048195", false},
        FailureCase{"ImageFails", "imgLoad", 0x70000010, false, false, "Image load error:1879048208", true},
        FailureCase{"StartFails", "start", 0x70000020, false, false, "OCR error:1879048224", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An image load error must stop the task before recognition and before saving.
TEST_F(OcrTaskTest, NoStartCallAfterAnImageError)
{
    m_full.set("imgLoad", 0x70000010);
    run(m_full.path());
    EXPECT_EQ(m_full.count("Ocr_ProcessPages"), 0);
    EXPECT_EQ(m_full.count("Svr_SaveToFile"), 0);
}

// A scripted save error is reported once, with the destination and the code in decimal, and the
// image and the engine are still released.
TEST_F(OcrTaskTest, FailedSaveIsReportedWithDestinationAndCode)
{
    m_full.set("save", 0x70000030);

    const std::vector<Message> messages = run(m_full.path());

    const QStringList texts = failures(messages);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(m_dest)) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains("1879048240")) << texts[0].toStdString();
    expectCommonEnding(messages);
    EXPECT_EQ(m_full.count("Img_Destroy"), 1);
    EXPECT_EQ(m_full.count("Engine_Uninitialize"), 1);
}

// A save error code, where the destination folder lies, and the reason text the failure must
// carry; "%1" in the reason becomes the destination's folder.
struct SaveFailureCase {
    const char* name;
    int32_t result;
    const char* destinationFolder; // under the test folder; nullptr: the test folder itself
    const char* reason;
};

class OcrTaskSaveFailure : public OcrTaskTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(OcrTaskSaveFailure, NamesTheReason)
{
    const SaveFailureCase& c = GetParam();
    // The subfolder is never created, so the destination's folder does not exist.
    if (c.destinationFolder)
        m_dest = m_dir.filePath(QString::fromUtf8(c.destinationFolder) + "/Bericht_OCR.pdf");
    m_full.set("save", c.result);

    const QStringList texts = failures(run(m_full.path()));

    const QString reason = QString::fromUtf8(c.reason).arg(QFileInfo(m_dest).absolutePath());
    // The whole message: the quoted destination, the reason chosen from the code and the folder's
    // existence, and the code in decimal.
    EXPECT_EQ(texts, QStringList{QStringLiteral("Cannot save \"%1\"! %2. Save error:%3").arg(m_dest, reason).arg(c.result)});
}

// With 0x70000030 the reason depends on the folder: "not written" when it exists, "does not exist"
// when it is missing. 0x70000020 and 0x70000010 name recognition and a damaged page.
INSTANTIATE_TEST_SUITE_P(
    Reasons, OcrTaskSaveFailure,
    ::testing::Values(
        SaveFailureCase{"FileNotWritten", 0x70000030, nullptr, "The file could not be written"},
        SaveFailureCase{"FolderMissing", 0x70000030, "gone", "The folder \"%1\" does not exist"},
        SaveFailureCase{"RecognitionFailed", 0x70000020, nullptr, "The text recognition failed"},
        SaveFailureCase{"PageUnreadable", 0x70000010, nullptr,
                        "A page of the image file could not be read; the file is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// A destination file name, and whether its encoded length must make the task refuse it.
struct NameLengthCase {
    const char* name;
    QString fileName;
    bool refused;
};

class OcrTaskNameLength : public OcrTaskTest, public ::testing::WithParamInterface<NameLengthCase> {};

// A file name the file system cannot hold (255 bytes, however many
// characters) is refused before the engine does any work, with the cause.
TEST_P(OcrTaskNameLength, RefusesANameTheFileSystemCannotHoldBeforeAnyWork)
{
    const NameLengthCase& c = GetParam();
    m_dest = m_dir.filePath(c.fileName);

    const std::vector<Message> messages = run(m_full.path());

    expectCommonEnding(messages);
    if (!c.refused) {
        EXPECT_TRUE(failures(messages).isEmpty());
        EXPECT_TRUE(QFile::exists(m_dest));
        return;
    }
    // The limit counts bytes of the encoded name, not characters.
    const qsizetype bytes = QFile::encodeName(c.fileName).size();
    EXPECT_EQ(failures(messages),
              QStringList{QStringLiteral("Cannot save the PDF: its file name is %1 bytes long, the file system "
                                         "allows at most 255.\n%2").arg(bytes).arg(m_dest)});
    // The refusal comes before the engine is initialised, so only the uninitialise call is logged.
    EXPECT_EQ(m_full.log(), QStringList{"Engine_Uninitialize"});
}

// 247 + 8 = 255 bytes is accepted and 248 + 8 = 256 is refused. The third name has 124 two-byte
// characters plus 8, giving 256 bytes in only 132 characters, so it is refused too.
INSTANTIATE_TEST_SUITE_P(
    Names, OcrTaskNameLength,
    ::testing::Values(NameLengthCase{"Bytes255", QString(247, 'a') + "_OCR.pdf", false},
                      NameLengthCase{"Bytes256", QString(248, 'a') + "_OCR.pdf", true},
                      NameLengthCase{"Umlauts256Bytes132Characters", QString(124, QChar(0xFC)) + "_OCR.pdf", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the library throws is reported, and the engine and the temporary
// files are released all the same.
TEST_F(OcrTaskTest, LibraryErrorWhileRecognisingIsReportedAndEndsCommonly)
{
    // With -1 recognition keeps running until a cancel, so the first progress query reaches the
    // throwing hook.
    m_full.set("runningPolls", -1);
    // The hook runs outside the stub's lock, so the exception leaves the stub without holding it
    // and reaches the worker.
    m_full.setPollHook([](void*) { throw std::bad_alloc(); }, nullptr);

    const std::vector<Message> messages = run(m_full.path());

    // The exception's text becomes the single failure.
    EXPECT_EQ(failures(messages), QStringList{"std::bad_alloc"});
    expectCommonEnding(messages);
    // Saving is skipped, yet the image, the saver and the engine are each released once.
    EXPECT_EQ(m_full.count("Svr_SaveToFile"), 0);
    EXPECT_EQ(m_full.count("Img_Destroy"), 1);
    EXPECT_EQ(m_full.count("Svr_Destroy"), 1);
    EXPECT_EQ(m_full.count("Engine_Uninitialize"), 1);
}

TEST_F(OcrTaskTest, ExistingDestinationIsKeptWithoutOverride)
{
    writeFile(m_dest, "earlier result");

    const std::vector<Message> messages = run(m_full.path());

    // Without Override the run stops before any engine work, reports the file as existing and
    // leaves its content untouched.
    EXPECT_EQ(failures(messages), QStringList{"Die Datei existiert bereits"});
    expectCommonEnding(messages);
    EXPECT_EQ(readFile(m_dest), "earlier result");
    EXPECT_EQ(m_full.log(), QStringList{"Engine_Uninitialize"});
}

TEST_F(OcrTaskTest, OverrideReplacesAnExistingDestination)
{
    writeFile(m_dest, "earlier result");

    // The second argument turns Override on.
    const std::vector<Message> messages = run(m_full.path(), true);

    EXPECT_TRUE(failures(messages).isEmpty());
    EXPECT_EQ(readFile(m_dest), "%PDF-stub\n");
    // The option value follows Override: 0 in the sequence of the first test, 1 here.
    EXPECT_TRUE(m_full.log().contains("Cfg_SetOption 11 0 Saver/ReplaceExisting 1"));
}

// The engine refuses to replace a file that appeared during the recognition.
TEST_F(OcrTaskTest, DestinationMadeWhileRecognisingIsReportedAsExisting)
{
    // The save itself answers "file exists", as if the file had appeared after the earlier check;
    // the report is the same one given before any work.
    m_full.set("save", NSOCR_ERROR_FILEEXISTS);

    const std::vector<Message> messages = run(m_full.path());

    EXPECT_EQ(failures(messages), QStringList{"Die Datei existiert bereits"});
    expectCommonEnding(messages);
}

TEST_F(OcrTaskTest, StopBeforeTheWorkStartsTouchesNoEngine)
{
    // The stop flag is set before the run, so the task ends at once with the user-cancel text, and
    // only the engine release is logged.
    m_state.terminated = true;

    const std::vector<Message> messages = run(m_full.path());

    EXPECT_EQ(failures(messages), QStringList{"Anwender Abbruch"});
    expectCommonEnding(messages);
    EXPECT_EQ(m_full.log(), QStringList{"Engine_Uninitialize"});
}

TEST_F(OcrTaskTest, StopWhileRecognisingCancelsOnceAndSavesNothing)
{
    // With -1 recognition runs until cancelled, so only the stop can end it.
    m_full.set("runningPolls", -1);
    // Counts progress queries and sets the stop flag on the third. It lives on the stack for the
    // whole synchronous run, so the context pointer stays valid.
    struct Stopper {
        TaskState* state;
        int polls = 0;
    } stopper{&m_state};
    m_full.setPollHook(
        [](void* context) {
            auto* s = static_cast<Stopper*>(context);
            if (++s->polls == 3)
                s->state->terminated = true;
        },
        &stopper);

    const std::vector<Message> messages = run(m_full.path());

    EXPECT_EQ(failures(messages), QStringList{"Anwender Abbruch"});
    expectCommonEnding(messages);
    // Exactly one cancel reaches the engine. After it the stub's state queries answer finished.
    EXPECT_EQ(m_full.count("Ocr_ProcessPages cancel"), 1);
    // Nothing is saved, and image and saver are released, so no PDF is left at the destination.
    EXPECT_EQ(m_full.count("Svr_SaveToFile"), 0);
    EXPECT_EQ(m_full.count("Img_Destroy"), 1);
    EXPECT_EQ(m_full.count("Svr_Destroy"), 1);
    EXPECT_FALSE(QFile::exists(m_dest));
}

} // namespace
