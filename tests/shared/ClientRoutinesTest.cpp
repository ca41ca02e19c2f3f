/*
 * Tests the shared client helpers for path strings, GUIDs, the exe, temp and cache folders,
 * environment reading, computer names, registry creation and process launch. Table-driven cases
 * use TextCase with UTF-16 literals, and caseName turns each input into a readable case name.
 * Fixtures isolate process-wide state: TempFolders points TMPDIR at a folder of the test,
 * Environment swaps the environ array, and LocalComputerName redirects the host-name file.
 * RunProcessTest passes a dump path to a helper program through its environment.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/ProcessLauncher.h"
#include "platform/Registry.h"
#include "shared/ClientRoutines.h"

#include "CaseNames.h"

// The process's environment array; the Environment fixture swaps it for arrays of its own.
extern char** environ;

using namespace papyra::shared;
using papyra::platform::Registry;

namespace {

using papyra::testing::caseName;
using papyra::testing::printable;

// UTF-16 literals, so characters outside the BMP, such as the one in the last strip case, reach
// the code as surrogate pairs.
struct TextCase {
    const char16_t* text;
    const char16_t* expected;
};

// Lets gtest print a failing parameter as readable text instead of raw pointers.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << printable(QString::fromUtf16(c.text));
}

class StripTrailingSeparator : public testing::TestWithParam<TextCase> {};

TEST_P(StripTrailingSeparator, RemovesExactlyOne)
{
    EXPECT_EQ(StripTrailingBackslash(QString::fromUtf16(GetParam().text)), QString::fromUtf16(GetParam().expected));
}

// Exactly one trailing '/' is removed, so "/" becomes empty and "//" keeps one. A trailing
// backslash is left alone, and a path ending in a surrogate pair is not cut.
INSTANTIATE_TEST_SUITE_P(Table, StripTrailingSeparator, testing::Values(
    TextCase{u"", u""},
    TextCase{u"/", u""},
    TextCase{u"/home/anna/", u"/home/anna"},
    TextCase{u"/home/anna//", u"/home/anna/"},
    TextCase{u"/home/anna", u"/home/anna"},
    TextCase{u"/home/anna\\", u"/home/anna\\"},
    TextCase{u"/home/\U0001D11E", u"/home/\U0001D11E"}),
    [](const auto& info) { return caseName(info.index, QString::fromUtf16(info.param.text)); });

class InsertSuffix : public testing::TestWithParam<TextCase> {};

TEST_P(InsertSuffix, GoesBeforeTheLastExtension)
{
    EXPECT_EQ(InsertFileNameSuffix(QString::fromUtf16(GetParam().text), QStringLiteral("_OCR")),
              QString::fromUtf16(GetParam().expected));
}

// The suffix goes before the last dot of the file name only. Dots in folder names are ignored, a
// name with no dot gets the suffix at the end, and ".pdf" gets it before the dot. Neither
// backslash nor colon counts as a separator, so "x.y:z" splits at its first dot.
INSTANTIATE_TEST_SUITE_P(Table, InsertSuffix, testing::Values(
    TextCase{u"/docs/scan.pdf", u"/docs/scan_OCR.pdf"},
    TextCase{u"/docs/scan", u"/docs/scan_OCR"},
    TextCase{u"/my.docs/scan", u"/my.docs/scan_OCR"},
    TextCase{u"/docs/scan.tar.gz", u"/docs/scan.tar_OCR.gz"},
    TextCase{u"/docs/scan.", u"/docs/scan_OCR."},
    TextCase{u"/docs/SCAN.PDF", u"/docs/SCAN_OCR.PDF"},
    TextCase{u"scan.pdf", u"scan_OCR.pdf"},
    TextCase{u"", u"_OCR"},
    TextCase{u"/docs/.pdf", u"/docs/_OCR.pdf"},
    TextCase{u"/docs/a\\b.pdf", u"/docs/a\\b_OCR.pdf"},
    TextCase{u"/docs/x.y:z", u"/docs/x_OCR.y:z"},
    TextCase{u"/d\u00f6cs/\u00dcbersicht 2024.pdf", u"/d\u00f6cs/\u00dcbersicht 2024_OCR.pdf"}),
    [](const auto& info) { return caseName(info.index, QString::fromUtf16(info.param.text)); });

TEST(CreateGuidString, Is36UpperCaseCharactersAndNeverRepeats)
{
    // 8-4-4-4-12 upper-case hex digits with hyphens, 36 characters in all.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = CreateGuidString();
    const QString second = CreateGuidString();
    EXPECT_TRUE(form.match(first).hasMatch()) << qPrintable(first);
    EXPECT_TRUE(form.match(second).hasMatch()) << qPrintable(second);
    EXPECT_NE(first, second);
}

TEST(GetExeDir, IsTheRunningProgramsFolder)
{
    // The canonical target of /proc/self/exe is the running binary with links resolved, so the
    // folder must match exactly and carry no trailing '/'.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(GetExeDir(), QFileInfo(exe).absolutePath());
    EXPECT_FALSE(GetExeDir().endsWith(QLatin1Char('/')));
}

// A temporary TMPDIR, so GetTempDir and GetCacheDir work in a folder of the test.
class TempFolders : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Only unsets TMPDIR, so later tests never see a folder that QTemporaryDir has already
    // removed.
    void TearDown() override { qunsetenv("TMPDIR"); }
    void useTmpDir(const QString& path) { qputenv("TMPDIR", QFile::encodeName(path)); }
    // The per-user folder the code is expected to use: "papyra-" followed by the numeric user id.
    static QString userFolder(const QString& tmpDir) { return tmpDir + QStringLiteral("/papyra-%1").arg(getuid()); }
    QTemporaryDir m_dir;
};

TEST_F(TempFolders, TempDirIsTheUsersOwnFolderInsideTmpDir)
{
    // A trailing '/' on TMPDIR must not show up as a doubled separator in the result.
    useTmpDir(m_dir.path() + QLatin1Char('/'));
    EXPECT_EQ(GetTempDir(), userFolder(m_dir.path()));
}

TEST_F(TempFolders, TempDirWithoutTmpDirIsPrivate)
{
    // With no TMPDIR the default location is used. lstat does not follow links, so the path must
    // be a real directory owned by this user with no group or other permission bits, and a second
    // call must return the same path.
    qunsetenv("TMPDIR");
    const QString dir = GetTempDir();
    struct stat info {};
    ASSERT_EQ(lstat(QFile::encodeName(dir).constData(), &info), 0) << qPrintable(dir);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(GetTempDir(), dir);
}

TEST_F(TempFolders, CacheDirIsCreatedWithMissingParents)
{
    // TMPDIR names two levels that do not exist yet; GetCacheDir must create them and the private
    // folders under them.
    const QString tmp = m_dir.path() + QStringLiteral("/a/b");
    useTmpDir(tmp);
    const QString cache = GetCacheDir();
    EXPECT_EQ(cache, userFolder(tmp) + QStringLiteral("/PAPYRACache"));
    EXPECT_TRUE(QFileInfo(cache).isDir());
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(cache).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "page images are the user's alone";
}

// A cache folder that already exists is returned unchanged, and its contents survive.
TEST_F(TempFolders, ExistingCacheDirIsReturnedAsItIs)
{
    useTmpDir(m_dir.path());
    const QString cache = userFolder(m_dir.path()) + QStringLiteral("/PAPYRACache");
    ASSERT_EQ(GetTempDir(), userFolder(m_dir.path()));
    ASSERT_TRUE(QDir().mkdir(cache));
    QFile kept(cache + QStringLiteral("/kept.tif"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    EXPECT_EQ(GetCacheDir(), cache);
    EXPECT_TRUE(kept.exists());
}

// Two failure shapes: TMPDIR itself is a regular file, and then a regular file sits where the
// cache folder should be. Each must give an empty string.
TEST_F(TempFolders, CacheDirThatCannotBeMadeIsEmpty)
{
    QFile file(m_dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    useTmpDir(file.fileName());
    EXPECT_EQ(GetCacheDir(), QString()) << "a file stands where a folder should be";

    useTmpDir(m_dir.path());
    QFile cacheFile(userFolder(m_dir.path()) + QStringLiteral("/PAPYRACache"));
    ASSERT_EQ(GetTempDir(), userFolder(m_dir.path()));
    ASSERT_TRUE(cacheFile.open(QIODevice::WriteOnly));
    cacheFile.close();
    EXPECT_EQ(GetCacheDir(), QString()) << "a file named like the cache folder";
}

TEST_F(TempFolders, NoPrivateFolderMeansNoTempDirAndNoCache)
{
    useTmpDir(m_dir.path());
    // A symbolic link stands in place of the per-user folder. Both helpers must refuse it and
    // create nothing in the folder the link points to.
    ASSERT_EQ(symlink(QFile::encodeName(m_dir.path()).constData(), QFile::encodeName(userFolder(m_dir.path())).constData()), 0);
    EXPECT_EQ(GetTempDir(), QString());
    EXPECT_EQ(GetCacheDir(), QString());
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/PAPYRACache"))) << "nothing made through the link";
}

// Replaces the process environment for one test with entries of its own.
class Environment : public testing::Test {
protected:
    // Saves only the pointer to the real environment array, which stays valid because this fixture
    // never changes its contents.
    void SetUp() override { m_saved = environ; }
    void TearDown() override { environ = m_saved; }
    // m_entries owns the strings and m_pointers holds their NUL-terminated buffers plus a null
    // terminator, the layout environ needs. Both vectors must outlive the test's use of environ.
    void use(std::vector<std::string> entries)
    {
        m_entries = std::move(entries);
        m_pointers.clear();
        for (std::string& entry : m_entries)
            m_pointers.push_back(entry.data());
        m_pointers.push_back(nullptr);
        environ = m_pointers.data();
    }

    char** m_saved = nullptr;
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

TEST_F(Environment, ListIsClearedAndFilledInOrder)
{
    // Order is kept, an entry beginning with '=' and one with an empty value both count, and the
    // list's previous contents are dropped.
    use({"B=2", "A=1", "=hidden=x", "EMPTY="});
    QStringList list{"stale"};
    GetEnvironmentList(list);
    EXPECT_EQ(list, (QStringList{"B=2", "A=1", "=hidden=x", "EMPTY="}));
}

TEST_F(Environment, OnlyEntriesEndingWithinTheFirst4096CharactersCount)
{
    // "A=" + 4093 characters + NUL: the NUL is the 4096th character.
    const std::string fits = "A=" + std::string(4093, 'a');
    use({fits, "B=spans"});
    QStringList list;
    GetEnvironmentList(list);
    EXPECT_EQ(list, QStringList{QString::fromStdString(fits)});

    // The limit counts over the whole block: "B=spans" above starts past character 4096 and is
    // dropped. Here "A=" plus 4094 characters puts its NUL at character 4101, so only "X=1"
    // survives.
    const std::string oneLonger = "A=" + std::string(4094, 'a');
    use({"X=1", oneLonger});
    GetEnvironmentList(list);
    EXPECT_EQ(list, QStringList{"X=1"});
}

// An environment to install and the name GetClientComputerName should then return.
struct ComputerNameCase {
    std::vector<std::string> environment;
    const char* expected; // nullptr: the local computer name
};

// Cuts long entries to 20 characters so the 4095-character filler does not flood the output.
void PrintTo(const ComputerNameCase& c, std::ostream* os)
{
    for (const std::string& entry : c.environment)
        *os << printable(QString::fromStdString(entry.size() > 20 ? entry.substr(0, 20) + "..." : entry)) << ' ';
}

class ClientComputerName : public Environment, public testing::WithParamInterface<ComputerNameCase> {};

TEST_P(ClientComputerName, PrefersTheRemoteClient)
{
    use(GetParam().environment);
    const QString expected = GetParam().expected ? QString::fromLatin1(GetParam().expected) : GetLocalComputerName();
    EXPECT_EQ(GetClientComputerName(), expected);
}

// CLIENTNAME wins over COMPUTERNAME. A whitespace-only value falls through to the next source.
// Names match without regard to case, and values are kept untrimmed. CLIENTNAMEX does not match.
// In the last case "FILL=" plus 4090 characters plus NUL fills the first 4096 characters, so
// CLIENTNAME is never seen and the local name is expected.
INSTANTIATE_TEST_SUITE_P(Table, ClientComputerName, testing::Values(
    ComputerNameCase{{"COMPUTERNAME=OFFICE-PC", "CLIENTNAME=LAPTOP"}, "LAPTOP"},
    ComputerNameCase{{"COMPUTERNAME=OFFICE-PC", "CLIENTNAME=  \t"}, "OFFICE-PC"},
    ComputerNameCase{{"computername= Office PC ", "clientName="}, " Office PC "},
    ComputerNameCase{{"CLIENTNAME= LAPTOP "}, " LAPTOP "},
    ComputerNameCase{{"CLIENTNAMEX=LAPTOP", "PATH=/usr/bin"}, nullptr},
    ComputerNameCase{{"COMPUTERNAME= "}, nullptr},
    ComputerNameCase{{"FILL=" + std::string(4090, 'f'), "CLIENTNAME=LAPTOP"}, nullptr}),
    [](const auto& info) { return caseName(info.index, QString::fromStdString(info.param.environment.back())); });

class LocalComputerName : public testing::Test {
protected:
    // Redirects Registry's host-name file to a path in the test folder; TearDown passes an empty
    // path back.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_hostFile = m_dir.path() + QStringLiteral("/hostname");
        Registry::setHostNameFileOverride(m_hostFile);
    }
    void TearDown() override { Registry::setHostNameFileOverride({}); }
    void writeHostFile(const QByteArray& text)
    {
        QFile file(m_hostFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QString hostName()
    {
        char buffer[256] = {};
        // Passing one byte less than the buffer keeps a terminating zero even if the name is cut.
        gethostname(buffer, sizeof buffer - 1);
        return QString::fromLocal8Bit(buffer);
    }
    QTemporaryDir m_dir;
    QString m_hostFile;
};

// The trailing newline is stripped, and an existing but empty file gives an empty name instead of
// falling back.
TEST_F(LocalComputerName, ConfiguredNameWinsEvenWhenEmpty)
{
    writeHostFile("configured-name\n");
    EXPECT_EQ(GetLocalComputerName(), QStringLiteral("configured-name"));
    writeHostFile("");
    EXPECT_EQ(GetLocalComputerName(), QString());
}

TEST_F(LocalComputerName, WithoutConfiguredNameTheKernelsNameStays)
{
    // The redirected file is never written, so the kernel's host name must be returned.
    EXPECT_EQ(GetLocalComputerName(), hostName());
}

TEST(CreateRegistry, GivesTheAccessAskedForAtTheUsersRoot)
{
    const std::unique_ptr<Registry> reader(CreateRegistryRead());
    const std::unique_ptr<Registry> writer(CreateRegistryFull());
    // The test pins the exact access masks and the user root for both factory functions.
    EXPECT_EQ(reader->access(), 0x20019u);
    EXPECT_EQ(writer->access(), 0xF003Fu);
    EXPECT_EQ(reader->rootKey(), papyra::platform::HKEY_CURRENT_USER);
    EXPECT_EQ(writer->rootKey(), papyra::platform::HKEY_CURRENT_USER);
}

class RunProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_dump = m_dir.path() + QStringLiteral("/dump");
        // Set in this process so the launched helper inherits it; the test expects the helper to
        // create this file.
        qputenv("PAPYRA_ARGV_DUMP", QFile::encodeName(m_dump));
    }
    // RunProcess returns before the child has run, so this polls every 10 ms for up to 20 seconds
    // for the dump file.
    bool dumpAppears() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!QFile::exists(m_dump) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QFile::exists(m_dump);
    }
    QTemporaryDir m_dir;
    QString m_dump;
};

// The show-window value handed to RunProcess.
constexpr int SW_SHOWNORMAL = 1;

TEST_F(RunProcessTest, StartsUpToTheCommandLineLimitAndNoMore)
{
    const QString helper = QStringLiteral(PAPYRA_ARGV_DUMP);
    // The room left for arguments: the launcher's command-line limit minus the helper path and
    // three more characters.
    const int room = int(papyra::platform::ProcessLauncher::kMaxCommandLine) - int(helper.size()) - 3;
    // One character over the room, and a program that does not exist, must both fail. Exactly the
    // room must start the helper, which proves it ran by writing the dump.
    EXPECT_FALSE(RunProcess(helper, QString(room + 1, QLatin1Char('x')), SW_SHOWNORMAL));
    EXPECT_FALSE(RunProcess(m_dir.path() + QStringLiteral("/missing"), QString(), SW_SHOWNORMAL));
    EXPECT_TRUE(RunProcess(helper, QString(room, QLatin1Char('x')), SW_SHOWNORMAL));
    EXPECT_TRUE(dumpAppears());
}

} // namespace
