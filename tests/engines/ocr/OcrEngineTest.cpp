/*
 * Tests the OCR module through the same handle calls a worker makes. An OcrSession creates the
 * engine, image and saver handles, loads a multi-page TIFF written by the test helpers, starts
 * recognition, polls its state and progress, and saves a PDF. Results are checked from outside
 * with poppler's command-line tools, and also through the files, folder listings, thread counts
 * and descriptor counts under /proc. Failures are provoked by interposing fchmod, by lowering
 * resource limits for the length of a scope, and by writing damaged inputs. The fixture points
 * TMPDIR at its own temporary folder for each test, so the engine's working folders can be seen to
 * vanish.
 */
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "OcrModule.h"
#include "TestTiff.h"
#include "renderer/TiffWriter.h"

namespace {

// Errno value the interposed fchmod fails with; 0 lets calls through to the real function. It is
// atomic so that a value stored by the test thread is read without a data race by any thread that
// calls fchmod.
std::atomic<int> g_fchmodError{0};

} // namespace

// The module's fchmod resolves to this one (the test program exports its
// symbols), so a test can make it fail as a file system without modes does.
extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    // A nonzero error makes the call fail before the real fchmod is reached, so the file's mode is
    // left untouched.
    if (const int error = g_fchmodError.load()) {
        errno = error;
        return -1;
    }
    using Fchmod = int (*)(int, mode_t);
    // RTLD_NEXT finds the next fchmod after this one in lookup order, the C library's. It is
    // looked up once, on the first call that gets this far.
    static const auto real = reinterpret_cast<Fchmod>(dlsym(RTLD_NEXT, "fchmod"));
    return real(fd, mode);
}

using namespace std::chrono_literals;
using namespace papyra::testing;
using Format = papyra::testing::TiffFormat;
using Page = papyra::testing::TiffPage;

namespace {

const OcrModule& ocr()
{
    return OcrModule::instance();
}

void ensureGui()
{
    // argc and argv are static because QGuiApplication keeps a reference to argc and pointers into
    // argv for its whole life. The offscreen platform lets it start without a display, and the
    // application is created once and never deleted.
    static int argc = 1;
    static char name[] = "ocr_engine_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
}

// Runs a tool and returns only its standard output, decoded as UTF-8. It waits at most 60 seconds,
// and a tool that cannot start yields an empty string.
QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pageText(const QString& pdf, int page)
{
    const QString n = QString::number(page);
    // Giving -f and -l the same number limits pdftotext to that one page, and "-" sends the text
    // to standard output. simplified() folds line breaks into single spaces, so phrases such as
    // "quick brown fox" can be matched.
    return run("pdftotext", {"-f", n, "-l", n, pdf, "-"}).simplified();
}

QString infoField(const QString& pdf, const QString& key)
{
    // -enc UTF-8 makes pdfinfo print the information strings in UTF-8, which run() decodes, so
    // umlauts and ß compare correctly.
    const QString info = run("pdfinfo", {"-enc", "UTF-8", pdf});
    // key goes into the pattern as it stands. The multiline option makes ^ and $ match at each
    // line of the output, and a missing field gives an empty string.
    const QRegularExpression line("^" + key + ":\\s*(.*)$", QRegularExpression::MultilineOption);
    return line.match(info).captured(1).trimmed();
}

// Page sizes in points, from pdfinfo's "Page    n size: w x h pts".
std::vector<std::pair<double, double>> pageSizes(const QString& pdf, int pages)
{
    // Without -f and -l pdfinfo prints a single unnumbered size line. The range asks for one
    // numbered size line per page, collected in page order.
    const QString info = run("pdfinfo", {"-f", "1", "-l", QString::number(pages), pdf});
    std::vector<std::pair<double, double>> sizes;
    const QRegularExpression line("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts");
    for (auto it = line.globalMatch(info); it.hasNext();) {
        const auto match = it.next();
        sizes.emplace_back(match.captured(1).toDouble(), match.captured(2).toDouble());
    }
    return sizes;
}

// One page of a PDF as poppler draws it, in grey at a low resolution.
QImage renderedPage(const QString& pdf, int page, const QString& base)
{
    const QString n = QString::number(page);
    QProcess render;
    // -singlefile writes exactly base plus ".pgm", with no page-number suffix, which is the name
    // read back; -gray makes the output a PGM. A failed render gives a null QImage.
    render.start("pdftoppm", {"-r", "25", "-gray", "-f", n, "-l", n, "-singlefile", pdf, base});
    render.waitForFinished(60000);
    return QImage(base + ".pgm");
}

// One row of the pdfimages -list output, keeping only the columns the tests compare.
struct ImageRow
{
    int page;
    int width;
    int height;
    QString color;
    int bpc;
    QString encoding;
    int xPpi;
};

std::vector<ImageRow> images(const QString& pdf)
{
    std::vector<ImageRow> rows;
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
    // The first two lines of the listing are the column header and a dashed rule, so they are
    // skipped. After simplified(), column 0 is the page, 3 the width, 4 the height, 5 the colour,
    // 7 bpc, 8 the encoding and 12 the x-ppi. Lines with fewer than 14 fields are ignored.
    for (const QString& line : lines.mid(2)) {
        const QStringList c = line.simplified().split(' ');
        if (c.size() >= 14)
            rows.push_back({c[0].toInt(), c[3].toInt(), c[4].toInt(), c[5], c[7].toInt(), c[8], c[12].toInt()});
    }
    return rows;
}

mode_t currentUmask()
{
    // The umask can only be read by setting it, so some mask is set and the old one is put back at
    // once; the returned old mask is the current one.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

QStringList entries(const QString& folder)
{
    // Hidden entries are included so hidden leftovers would show up too. The listing comes sorted
    // by name, which the expected lists in the tests rely on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

int threadCount()
{
    // Each thread of this process has one entry under /proc/self/task, so comparing counts before
    // and after shows whether the engine's threads have ended.
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int openDescriptors()
{
    // QDir::System keeps the descriptor links that do not point at ordinary files, such as pipes
    // and sockets.
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Lowers this process's limit of open files for a while.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t files)
    {
        // Only the soft limit is changed and the hard limit stays, so the destructor can raise the
        // soft limit back to the saved value.
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = files;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old{};
};

// Lowers this process's file size limit for a while, so that writes fail with
// EFBIG as they would on a full disk (the signal that would come with it is ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // SIGXFSZ is ignored before the limit takes effect, so an oversized write returns EFBIG
        // instead of ending the test process. The previous handler is kept so the destructor can
        // restore it.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

QStringList textLines(const QString& marker)
{
    // The first line is a marker that tells pages apart. The second holds umlauts and ß to test
    // non-ASCII recognition, and the third is a plain sentence.
    return {marker, QStringLiteral("Größe Übung Straße"), QStringLiteral("The quick brown fox")};
}

// One engine session as the worker opens it; released whole at the end.
class OcrSession
{
public:
    OcrSession()
    {
        // ok is true only if the engine initialises and the saver is created. The later calls run
        // even when that fails, so a test that needs the handles has to check ok itself.
        ok = ocr().Engine_InitializeAdvanced(&cfg, &ocrObj, &img) == 0 && ocr().Svr_Create(cfg, 6, &svr) == 0;
        ocr().Svr_NewDocument(svr);
        ocr().Cfg_SetOption(cfg, 0, u"Saver/PDF/ImageLayer", u"1");
    }
    ~OcrSession()
    {
        // The image and saver handles are released before the engine is uninitialised. The
        // uninitialize test relies on this running while recognition is still in progress.
        ocr().Img_Destroy(img);
        ocr().Svr_Destroy(svr);
        ocr().Engine_Uninitialize();
    }

    int32_t start(const QString& tiff, int recognisers)
    {
        // A failed load returns its error at once and recognition is not started.
        const int32_t loaded = ocr().Img_LoadFile(img, utf16(tiff));
        if (loaded != 0)
            return loaded;
        // Returns while recognition is still running; the cancel test polls right after this call,
        // and waitForEnd collects the outcome.
        return ocr().Ocr_ProcessPages(img, svr, 0, -1, recognisers, 257);
    }

    // Polls as the worker does; the state query's final value.
    int32_t waitForEnd(std::vector<int>* progress = nullptr)
    {
        // Polls with 2 until the call stops returning NSOCR_ERROR_OPERATIONNOTFINISHED or 180
        // seconds pass; on timeout that code is what comes back. The value read with 3 is recorded
        // at each poll and once more after the loop, so the list ends with the value after
        // completion.
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        int32_t state = 0;
        while ((state = ocr().Ocr_ProcessPages(img, 0, 0, 0, 0, 2)) == NSOCR_ERROR_OPERATIONNOTFINISHED
               && std::chrono::steady_clock::now() < deadline) {
            const int32_t value = ocr().Ocr_ProcessPages(img, 0, 0, 0, 0, 3);
            if (progress)
                progress->push_back(value);
            std::this_thread::sleep_for(5ms);
        }
        if (progress)
            progress->push_back(ocr().Ocr_ProcessPages(img, 0, 0, 0, 0, 3));
        return state;
    }

    int32_t recognise(const QString& tiff, int recognisers)
    {
        // Returns the load or start error if there is one, otherwise the final state, where 0
        // means success.
        const int32_t started = start(tiff, recognisers);
        return started != 0 ? started : waitForEnd();
    }

    int32_t save(const QString& path) { return ocr().Svr_SaveToFile(svr, utf16(path)); }

    bool ok = false;
    NSOCR_HANDLE cfg = 0, ocrObj = 0, img = 0, svr = 0;
};

class OcrEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureGui();
        ASSERT_TRUE(ocr().isComplete()) << "cannot load " PAPYRA_APP_DIR "/bin/NSOCR.so";
        ASSERT_TRUE(m_work.isValid() && m_private.isValid());
        // The previous TMPDIR is kept so TearDown can put it back after the test.
        m_oldTmp = qgetenv("TMPDIR");
        // The engine's private folders go here, so the test can see them all removed.
        qputenv("TMPDIR", m_private.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("TMPDIR", m_oldTmp); }

    QString path(const QString& name) const { return m_work.filePath(name); }
    // The user's private folder inside $TMPDIR, where the engine works.
    QString privateRoot() const { return m_private.path() + QStringLiteral("/papyra-%1").arg(::getuid()); }

    QString writeTiff(const QString& name, const std::vector<Page>& pages)
    {
        const QString file = path(name);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. On failure the path is still returned and the test fails later on the missing
        // file.
        EXPECT_TRUE(papyra::testing::writeTiff(file, pages));
        return file;
    }

private:
    // m_work holds inputs and outputs whose listings the tests compare. m_private serves as
    // TMPDIR, so the engine's work never shows in those listings.
    QTemporaryDir m_work;
    QTemporaryDir m_private;
    QByteArray m_oldTmp;
};

void expectSize(const std::pair<double, double>& size, double width, double height)
{
    // A tolerance of 0.2 points absorbs the rounding in the sizes pdfinfo prints.
    EXPECT_NEAR(size.first, width, 0.2);
    EXPECT_NEAR(size.second, height, 0.2);
}

TEST_F(OcrEngineTest, threePageDocumentBecomesSearchablePdfWithImagesAndInformation)
{
    const QString tiff = writeTiff("doc.tif", {
        {papyra::testing::drawText(textLines("Seite Eins")), Format::Bilevel},
        {papyra::testing::drawText(textLines("Seite Zwei")), Format::Grey},
        {papyra::testing::drawText(textLines("Seite Drei"), 1240, 560, true), Format::Rgb},
    });
    const QString pdf = path("Bericht_OCR.pdf");
    {
        OcrSession session;
        ASSERT_TRUE(session.ok);
        // Non-ASCII values check that the information strings reach the PDF intact, and each must
        // be accepted with 0.
        const struct { int id; const char16_t* text; } info[] = {
            {NSOCR_INFO_PRODUCER, u"Velmora Software Tools"}, {NSOCR_INFO_TITLE, u"Prüfbericht Größe"},
            {NSOCR_INFO_AUTHOR, u"Jürgen Weiß"},                {NSOCR_INFO_CREATOR, u"Zeichenprogramm Ä"},
            {NSOCR_INFO_SUBJECT, u"Übung"},                      {NSOCR_INFO_KEYWORDS, u"Straße; Maß"},
        };
        for (const auto& entry : info)
            ASSERT_EQ(ocr().Svr_SetDocumentInfo(session.svr, entry.id, entry.text), 0);

        ASSERT_EQ(session.recognise(tiff, 0), 0);
        ASSERT_EQ(session.save(pdf), 0);
    }

    EXPECT_EQ(infoField(pdf, "Pages"), "3");
    // poppler reports any damage in the structure on stderr.
    QProcess check;
    // The text goes to /dev/null; only the exit code and stderr matter here.
    check.start("pdftotext", {pdf, "/dev/null"});
    check.waitForFinished(60000);
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAllStandardError(), QByteArray());
    const char* markers[] = {"Seite Eins", "Seite Zwei", "Seite Drei"};
    for (int page = 1; page <= 3; ++page) {
        const QString text = pageText(pdf, page);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.contains(markers[page - 1]));
        for (const char* word : {"Größe", "Übung", "Straße", "quick brown fox"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word << " on page " << page;
    }

    // 1240 x 560 pixels at 300 dpi.
    const auto sizes = pageSizes(pdf, 3);
    ASSERT_EQ(sizes.size(), 3u);
    // 1240 / 300 * 72 = 297.6 points wide and 560 / 300 * 72 = 134.4 points high.
    for (const auto& size : sizes)
        expectSize(size, 297.6, 134.4);

    const auto rows = images(pdf);
    ASSERT_EQ(rows.size(), 3u);
    // Bilevel pages are expected as 1-bit CCITT images, and grey and colour pages as 8-bit JPEG,
    // all at the page's pixel size and 300 ppi.
    const struct { const char* color; int bpc; const char* encoding; } expected[] = {
        {"gray", 1, "ccitt"}, {"gray", 8, "jpeg"}, {"rgb", 8, "jpeg"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].page, int(i) + 1);
        EXPECT_EQ(rows[i].width, 1240);
        EXPECT_EQ(rows[i].height, 560);
        EXPECT_EQ(rows[i].color, expected[i].color);
        EXPECT_EQ(rows[i].bpc, expected[i].bpc);
        EXPECT_EQ(rows[i].encoding, expected[i].encoding);
        EXPECT_EQ(rows[i].xPpi, 300);
    }

    EXPECT_EQ(infoField(pdf, "Title"), QStringLiteral("Prüfbericht Größe"));
    EXPECT_EQ(infoField(pdf, "Author"), QStringLiteral("Jürgen Weiß"));
    EXPECT_EQ(infoField(pdf, "Creator"), QStringLiteral("Zeichenprogramm Ä"));
    EXPECT_EQ(infoField(pdf, "Producer"), QStringLiteral("Velmora Software Tools"));
    EXPECT_EQ(infoField(pdf, "Subject"), QStringLiteral("Übung"));
    EXPECT_EQ(infoField(pdf, "Keywords"), QStringLiteral("Straße; Maß"));
    EXPECT_FALSE(infoField(pdf, "CreationDate").isEmpty());
    EXPECT_FALSE(infoField(pdf, "ModDate").isEmpty());

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(pdf).constData(), &st), 0);
    // A new file gets the usual mode of a created file: with a umask of 022, 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~currentUmask());
    // Nothing else is in the work folder, so no temporary file is left beside the PDF.
    EXPECT_EQ(entries(path("")), QStringList({"Bericht_OCR.pdf", "doc.tif"}));
    // The session ended with its scope, so the engine's working folders under TMPDIR must be gone.
    EXPECT_TRUE(entries(privateRoot()).isEmpty());
}

TEST_F(OcrEngineTest, readsEveryPageFormatAtItsOwnSizeAndResolution)
{
    const QImage text = papyra::testing::drawText(textLines("Seite"));
    // The last two values are the horizontal and vertical resolution, as the size check below
    // requires: 1240 / 300 * 72 = 297.6 and 280 / 150 * 72 = 134.4 points.
    Page fax{text.scaled(1240, 280), Format::Bilevel, 300, 150};
    Page noResolution{text, Format::Grey};
    // Dropping the resolution tag gives the case the engine must treat as 300 dpi.
    noResolution.withResolution = false;
    // The last page, 620 x 280 pixels at 150 dpi, also comes to 297.6 x 134.4 points.
    const std::vector<Page> pages = {
        {text, Format::BilevelMinIsBlack},
        {papyra::testing::drawText(textLines("Seite"), 1240, 560, true), Format::RgbJpeg},
        {text, Format::Grey16},
        fax,
        noResolution,
        {text.scaled(620, 280), Format::Grey, 150, 150},
    };
    const QString tiff = writeTiff("formats.tif", pages);
    const QString pdf = path("formats.pdf");
    {
        OcrSession session;
        ASSERT_EQ(session.recognise(tiff, 0), 0);
        ASSERT_EQ(session.save(pdf), 0);
    }
    const auto sizes = pageSizes(pdf, int(pages.size()));
    ASSERT_EQ(sizes.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // Every page is 1240 x 560 points' worth at its own resolution; a page
        // without one is taken as 300 dpi.
        expectSize(sizes[i], 297.6, 134.4);
        const QString words = pageText(pdf, int(i) + 1);
        EXPECT_TRUE(words.contains("quick brown fox")) << words.toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("Größe"))) << words.toStdString();
        // The recogniser reads inverted text too; only the page image shows an inversion.
        const QImage image = renderedPage(pdf, int(i) + 1, path("page" + QString::number(i + 1)));
        ASSERT_FALSE(image.isNull());
        // Pixel (2,2) lies near the page corner, which is paper on every page. A page whose black
        // and white came out swapped would show dark there.
        EXPECT_GT(qGray(image.pixel(2, 2)), 200) << "paper";
    }
}

TEST_F(OcrEngineTest, progressRisesMonotonicallyToHundredAcrossBlankPages)
{
    // Two blank pages in different formats sit between text pages, so progress must keep moving
    // across pages with nothing to read.
    const QString tiff = writeTiff("blank.tif", {
        {papyra::testing::drawText(textLines("Seite Eins")), Format::Bilevel},
        {papyra::testing::blankImage(), Format::Bilevel},
        {papyra::testing::blankImage(), Format::Grey},
        {papyra::testing::drawText(textLines("Seite Vier")), Format::Bilevel},
    });
    const QString pdf = path("blank.pdf");
    std::vector<int> progress;
    {
        OcrSession session;
        ASSERT_EQ(session.start(tiff, 1), 0);
        ASSERT_EQ(session.waitForEnd(&progress), 0);
        ASSERT_EQ(session.save(pdf), 0);
    }
    ASSERT_FALSE(progress.empty());
    // Each poll's value may equal the one before it but must not drop.
    for (size_t i = 1; i < progress.size(); ++i)
        ASSERT_LE(progress[i - 1], progress[i]) << "at poll " << i;
    EXPECT_GE(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    std::set<int> between;
    for (int value : progress) {
        if (value > 0 && value < 100)
            between.insert(value);
    }
    // Four pages with one recogniser: several steps, not a jump from 0 to 100,
    // and some of them while the first page is still being worked on.
    EXPECT_GE(between.size(), 4u);
    // 25 is one page's share of 100 when there are four pages.
    EXPECT_LT(*between.begin(), 25);
    // Blank pages stay in the document.
    EXPECT_EQ(infoField(pdf, "Pages"), "4");
    // The last page's text shows that the blank pages did not shift or drop the pages after them.
    EXPECT_TRUE(pageText(pdf, 4).contains("Seite Vier"));
}

TEST_F(OcrEngineTest, cancelStopsRecognitionQuicklyAndLeavesNothing)
{
    std::vector<Page> pages;
    // Eight large colour pages make recognition last long enough to cancel it partway.
    for (int i = 0; i < 8; ++i)
        pages.push_back({papyra::testing::drawText(textLines("Seite"), 2480, 1754, true), Format::Rgb});
    const QString tiff = writeTiff("long.tif", pages);
    const QString pdf = path("long.pdf");

    OcrSession session;
    // Counted after the session is open, so only the threads started by recognition should come
    // and go.
    const int threadsBefore = threadCount();
    ASSERT_EQ(session.start(tiff, 2), 0);
    EXPECT_TRUE(isError(session.save(pdf))) << "saving while pages are recognised";

    // Cancel once recognition is under way, not while it starts up.
    const auto startDeadline = std::chrono::steady_clock::now() + 60s;
    // A progress of at least 1 is taken to mean recognition is under way. After 60 seconds the
    // loop gives up and the assert below decides.
    while (ocr().Ocr_ProcessPages(session.img, 0, 0, 0, 0, 3) < 1 && std::chrono::steady_clock::now() < startDeadline)
        std::this_thread::sleep_for(5ms);
    // Recognition must still be running here, or the cancel below would test nothing.
    ASSERT_EQ(ocr().Ocr_ProcessPages(session.img, 0, 0, 0, 0, 2), NSOCR_ERROR_OPERATIONNOTFINISHED);

    const auto cancelled = std::chrono::steady_clock::now();
    // The call with 4 asks the running recognition to stop. Its return value is not checked; the
    // state that waitForEnd reads afterwards is.
    ocr().Ocr_ProcessPages(session.img, 0, 0, 0, 0, 4);
    const int32_t state = session.waitForEnd();
    // The whole stop, measured from the cancel call, must take less than 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    EXPECT_TRUE(isError(state));
    EXPECT_EQ(threadCount(), threadsBefore);

    // A cancelled document has nothing to save: the save fails, no file appears and no temporary
    // file is left in the folder.
    EXPECT_TRUE(isError(session.save(pdf)));
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_EQ(entries(path("")), QStringList({"long.tif"}));
}

TEST_F(OcrEngineTest, uninitializeDuringRecognitionStopsAndRemovesEverything)
{
    std::vector<Page> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back({papyra::testing::drawText(textLines("Seite"), 2480, 1754, true), Format::Rgb});
    const QString tiff = writeTiff("long.tif", pages);

    // Taken before the session exists, so all of the engine's threads must be gone by the end, not
    // just those of recognition.
    const int threadsBefore = threadCount();
    const auto started = std::chrono::steady_clock::now();
    {
        OcrSession session; // ends with Img_Destroy, Svr_Destroy, Engine_Uninitialize
        ASSERT_EQ(session.start(tiff, 2), 0);
        const auto startDeadline = std::chrono::steady_clock::now() + 60s;
        while (ocr().Ocr_ProcessPages(session.img, 0, 0, 0, 0, 3) < 1 && std::chrono::steady_clock::now() < startDeadline)
            std::this_thread::sleep_for(5ms);
        // While recognition runs, the engine holds exactly one working folder for this document
        // under the private root.
        const QStringList folders = entries(privateRoot());
        ASSERT_EQ(folders.size(), 1);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(privateRoot() + "/" + folders.first()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "page files of a document are private";
    }
    // The limit covers everything from the start of the session to its teardown.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(threadCount(), threadsBefore);
    // Uninitialising must have removed the working folder even though recognition was cut off.
    EXPECT_TRUE(entries(privateRoot()).isEmpty());
}

TEST_F(OcrEngineTest, missingDamagedAndForeignFilesAreLoadErrors)
{
    const QString valid = writeTiff("valid.tif", {{papyra::testing::drawText({"x"}), Format::Grey}});
    QFile validFile(valid);
    ASSERT_TRUE(validFile.open(QIODevice::ReadOnly));
    // The first 300 bytes of a valid TIFF make the truncated case: a real header with the rest
    // missing.
    const QByteArray head = validFile.read(300);

    const struct { const char* name; QByteArray content; bool create; } cases[] = {
        {"missing.tif", {}, false},
        {"empty.tif", {}, true},
        {"text.tif", "this is not an image\n", true},
        {"pdf.tif", "%PDF-1.4\n1 0 obj <<>> endobj\n", true},
        {"truncated.tif", head, true},
    };
    OcrSession session;
    ASSERT_TRUE(session.ok);
    // One session serves all the cases, so after each failed load the processing call must fail
    // too, leaving nothing that can be recognised.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        // missing.tif is never created; every other case is written with its content, and the
        // empty one gets none.
        if (c.create) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.content);
        }
        EXPECT_TRUE(isError(ocr().Img_LoadFile(session.img, utf16(file))));
        EXPECT_TRUE(isError(ocr().Ocr_ProcessPages(session.img, session.svr, 0, -1, 0, 257)));
    }
}

// A TIFF cut short keeps its first pages readable, and its directory chain
// simply ends early: the loss must show, not pass for a shorter document.
TEST_F(OcrEngineTest, multiPageTiffCutShortIsALoadError)
{
    std::vector<Page> pages;
    for (int i = 0; i < 10; ++i)
        pages.push_back({papyra::testing::drawText({QStringLiteral("Seite %1").arg(i + 1)}), i % 2 ? Format::Bilevel : Format::Grey});
    QFile whole(writeTiff("whole.tif", pages));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();

    OcrSession session;
    // The whole file loads, so the errors below come from the cutting alone.
    ASSERT_EQ(ocr().Img_LoadFile(session.img, utf16(whole.fileName())), 0);
    // Each fraction, from a tenth to almost the whole file, must give the specific
    // NSOCR_ERROR_CANNOTLOADIMAGE code, not just any error.
    for (const double kept : {0.1, 0.5, 0.97}) {
        SCOPED_TRACE(kept);
        const QString cut = path("cut.tif");
        QFile out(cut);
        // Truncate makes each round's file exactly its cut, whatever the previous round wrote.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // For example, a 100000-byte file keeps 97000 bytes at 0.97.
        out.write(bytes.left(qsizetype(double(bytes.size()) * kept)));
        out.close();
        EXPECT_EQ(ocr().Img_LoadFile(session.img, utf16(cut)), NSOCR_ERROR_CANNOTLOADIMAGE);
    }
}

// Without replacing, a destination that exists at the save is kept whole,
// however late it appeared, and the save says so with its own result.
TEST_F(OcrEngineTest, withoutReplacingAnExistingDestinationStaysAsItIs)
{
    const QString tiff = writeTiff("one.tif", {{papyra::testing::drawText(textLines("Seite")), Format::Bilevel}});
    QDir(path("")).mkdir("out");
    const QString destination = path("out/Bericht_OCR.pdf");
    OcrSession session;
    // 0 turns replacing off for this configuration, and the option must be accepted.
    ASSERT_EQ(ocr().Cfg_SetOption(session.cfg, 0, u"Saver/ReplaceExisting", u"0"), 0);
    ASSERT_EQ(session.recognise(tiff, 1), 0);

    // The destination does not exist yet, so this first save must succeed.
    ASSERT_EQ(session.save(destination), 0);
    QFile first(destination);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray firstContent = first.readAll();
    first.close();
    // Another document's save, a moment later.
    EXPECT_EQ(session.save(destination), NSOCR_ERROR_FILEEXISTS);

    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), firstContent);
    // The refused save leaves no temporary file in the destination folder.
    EXPECT_EQ(entries(path("out")), QStringList({"Bericht_OCR.pdf"}));
}

TEST_F(OcrEngineTest, rejectsUnknownHandlesFormatsAndEarlySaves)
{
    OcrSession session;
    ASSERT_TRUE(session.ok);
    NSOCR_HANDLE other = 0;
    // 5 is refused, while OcrSession creates its saver with 6.
    EXPECT_TRUE(isError(ocr().Svr_Create(session.cfg, 5, &other)));
    // An offset from a real handle is expected to be unknown to the module.
    EXPECT_TRUE(isError(ocr().Svr_Create(session.cfg + 1000, 6, &other)));
    EXPECT_TRUE(isError(ocr().Svr_SetDocumentInfo(session.svr, 7, u"x")));
    EXPECT_TRUE(isError(ocr().Ocr_ProcessPages(session.img + 1000, session.svr, 0, -1, 0, 257)));
    // Unknown image handles are refused both when starting and when querying the state.
    EXPECT_TRUE(isError(ocr().Ocr_ProcessPages(session.img + 1000, 0, 0, 0, 0, 2)));
    // An unknown option name is accepted with 0 rather than refused.
    EXPECT_EQ(ocr().Cfg_SetOption(session.cfg, 0, u"Some/Unknown/Option", u"7"), 0);
    // Nothing recognised yet: nothing to save.
    const QString pdf = path("early.pdf");
    EXPECT_TRUE(isError(session.save(pdf)));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(OcrEngineTest, failedSavesLeaveNothingAndExistingFilesAreReplacedWhole)
{
    const QString tiff = writeTiff("one.tif", {{papyra::testing::drawText(textLines("Seite")), Format::Bilevel}});
    QDir(path("")).mkdir("out");
    QDir(path("")).mkdir("taken.pdf");
    QDir(path("")).mkdir("locked");
    // Owner read and execute only: the folder can be listed, but no file can be created in it.
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const bool root = ::geteuid() == 0; // root writes into any folder

    OcrSession session;
    ASSERT_EQ(session.recognise(tiff, 1), 0);

    // missing/result.pdf names a folder that does not exist; locked/result.pdf is skipped for
    // root.
    const struct { const char* destination; const char* folder; bool skipAsRoot; } failures[] = {
        {"missing/result.pdf", "", false},
        {"taken.pdf", "", false}, // a folder in the way: written, then the rename fails
        {"locked/result.pdf", "locked", true},
    };
    for (const auto& f : failures) {
        if (f.skipAsRoot && root)
            continue;
        SCOPED_TRACE(f.destination);
        // The folder's listing must match before and after, so a failed save leaves no partial or
        // temporary file.
        const QStringList before = entries(path(f.folder));
        EXPECT_TRUE(isError(session.save(path(f.destination))));
        EXPECT_EQ(entries(path(f.folder)), before);
    }
    // The folder in the way is neither removed nor replaced.
    EXPECT_TRUE(QFileInfo(path("taken.pdf")).isDir());

    const QString existing = path("out/existing.pdf");
    {
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 200000 bytes of 'x' make a partial overwrite show up both in the size and in the
        // content.
        old.write(QByteArray(200000, 'x'));
    }

    // A full disk, as far as this process can tell: writes past 512 bytes fail.
    {
        FileSizeLimit limit(512);
        EXPECT_TRUE(isError(session.save(existing)));
    }
    // The old file keeps its full size, so the failed save did not truncate it in place.
    EXPECT_EQ(QFileInfo(existing).size(), 200000);
    EXPECT_EQ(entries(path("out")), QStringList({"existing.pdf"}));
    // A mode other than the new-file default, to check that replacing a file keeps the existing
    // file's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);
    ASSERT_EQ(session.save(existing), 0);
    QFile replaced(existing);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    const QByteArray content = replaced.readAll();
    EXPECT_TRUE(content.startsWith("%PDF-"));
    // No run of the old 'x' bytes remains, so the file was replaced whole and not overwritten in
    // part.
    EXPECT_FALSE(content.contains("xxxxxxxxxx"));
    EXPECT_EQ(infoField(existing, "Pages"), "1");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(existing).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(path("out")), QStringList({"existing.pdf"}));

    // A name near the file system's limit still leaves room for the temporary file.
    const QString longName = QString(125, QChar(u'ä')) + ".pdf"; // 254 bytes in UTF-8
    EXPECT_EQ(session.save(path("out/" + longName)), 0);
    EXPECT_TRUE(QFile::exists(path("out/" + longName)));
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(OcrEngineTest, documentWithMorePagesThanOpenFilesAllowedIsSaved)
{
    constexpr int kPages = 40;
    // Small blank bilevel pages keep forty pages quick to write and recognise.
    const std::vector<Page> pages(kPages, Page{papyra::testing::blankImage(200, 100), Format::Bilevel});
    const QString tiff = writeTiff("many.tif", pages);
    const QString pdf = path("many.pdf");
    OcrSession session;
    ASSERT_EQ(session.recognise(tiff, 2), 0);
    {
        // Far fewer descriptors than pages: the merge must not hold every page open.
        OpenFileLimit limit(rlim_t(openDescriptors() + 12));
        // With, say, 20 descriptors open, the limit becomes 32 while the document has 40 pages.
        ASSERT_EQ(session.save(pdf), 0);
    }
    EXPECT_EQ(infoField(pdf, "Pages"), QString::number(kPages));
}

// Pages as the converter writes them: 1-bit G4 stored MinIsWhite, grey and
// colour LZW. White paper with a black bar in the upper left quarter must come
// out as such, not inverted.
TEST_F(OcrEngineTest, pagesWrittenByTheConverterKeepWhiteAsWhite)
{
    using papyra::renderer::PageImage;
    constexpr int kWidth = 400, kHeight = 200;
    // The bar covers x below 200 and y below 100.
    auto isBar = [](int x, int y) { return x < kWidth / 2 && y < kHeight / 2; };
    auto makePage = [&](int bits, int samples) {
        PageImage page;
        page.width = kWidth;
        page.height = kHeight;
        page.xResolution = page.yResolution = 100;
        page.bitsPerSample = bits;
        page.samplesPerPixel = samples;
        // 1-bit rows are packed eight pixels to a byte, rounded up: (400 + 7) / 8 = 50 bytes.
        // 8-bit rows hold one byte per sample: 400 bytes for grey and 1200 for colour.
        page.stride = bits == 1 ? (kWidth + 7) / 8 : kWidth * samples;
        // Everything starts at zero. For 8-bit samples that is black; in the 1-bit buffer it is
        // the bar's value, since set bits mean white here.
        page.pixels.assign(size_t(page.stride) * kHeight, 0);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = page.pixels.data() + size_t(y) * page.stride;
            for (int x = 0; x < kWidth; ++x) {
                if (bits == 1) {
                    if (!isBar(x, y)) // 1 is white
                        line[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else {
                    for (int s = 0; s < samples; ++s)
                        line[x * samples + s] = isBar(x, y) ? 0 : 255;
                }
            }
        }
        return page;
    };
    papyra::renderer::PageList list{makePage(1, 1), makePage(8, 1), makePage(8, 3)};
    const QString tiff = path("converter.tif");
    // The progress callback is ignored.
    papyra::renderer::writeMultiPageTiff(tiff, list, [](int) {});
    const QString pdf = path("converter.pdf");
    {
        OcrSession session;
        ASSERT_EQ(session.recognise(tiff, 0), 0);
        ASSERT_EQ(session.save(pdf), 0);
    }
    // Rendered at 25 dpi: 100 x 50 pixels a page, the bar 50 x 25.
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const QImage image = renderedPage(pdf, page, path("page" + QString::number(page)));
        ASSERT_EQ(image.size(), QSize(100, 50));
        // (80,10) lies right of the bar, (20,40) below it and (20,10) inside it; at 25 dpi the bar
        // spans x below 50 and y below 25.
        EXPECT_GT(qGray(image.pixel(80, 10)), 220) << "paper";
        EXPECT_GT(qGray(image.pixel(20, 40)), 220) << "paper";
        EXPECT_LT(qGray(image.pixel(20, 10)), 35) << "bar";
    }
}

TEST_F(OcrEngineTest, fileSystemWithoutModesStillGetsTheDocument)
{
    const QString tiff = writeTiff("one.tif", {{papyra::testing::blankImage(200, 100), Format::Bilevel}});
    OcrSession session;
    ASSERT_EQ(session.recognise(tiff, 1), 0);
    // ENOTSUP and EPERM from fchmod must not stop the save, but EIO must.
    const struct { int error; bool saved; } cases[] = {
        {ENOTSUP, true}, // e.g. a network share mounted through FUSE
        {EPERM, true},
        {EIO, false},    // a real failure still fails the save
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const QString pdf = path(QString("modes%1.pdf").arg(c.error));
        // The error is set just around the save and cleared after it, so every other fchmod call
        // in the process reaches the real function.
        g_fchmodError = c.error;
        const int32_t result = session.save(pdf);
        g_fchmodError = 0;
        EXPECT_EQ(result == 0, c.saved);
        EXPECT_EQ(QFile::exists(pdf), c.saved);
    }
    // On Linux ENOTSUP is 95 and EPERM is 1, which gives the expected names; the EIO save leaves
    // no file.
    EXPECT_EQ(entries(path("")), QStringList({"modes1.pdf", "modes95.pdf", "one.tif"}));
}

} // namespace
