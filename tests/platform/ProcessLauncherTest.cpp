/*
 * Starts the ArgvDump helper through ProcessLauncher::start and reads back the record it leaves,
 * checking the child's arguments, pid, session, working folder and open descriptors. Each test
 * points PAPYRA_ARGV_DUMP at its own temporary file before starting. waitForDump then polls for
 * that file, which appears only after the helper renames it into place. start returns the child's
 * pid, or -1 when the program cannot be started or the command line is too long.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/ProcessLauncher.h"

#include "CaseNames.h"

using papyra::platform::ProcessLauncher;

namespace {

using papyra::testing::caseName;
using papyra::testing::printable;

using namespace std::chrono_literals;
// Upper bound both for waiting on the child's record and for waiting until the child is reaped.
constexpr auto kPatience = 20s;

// The parsed record: descriptors holds the numbers above 2 still open in the child, and argv holds
// every argument including argv[0].
struct Dump {
    pid_t pid = 0;
    pid_t sid = 0;
    QString cwd;
    QList<QByteArray> descriptors;
    QStringList argv;
};

// Each test gets its own record file; the helper finds it through the
// environment the child inherits.
class ProcessLauncherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_dumpPath = m_dir.path() + QStringLiteral("/dump");
        // Set in this process so the started child inherits it; without it the helper exits with
        // code 2 and writes nothing.
        qputenv("PAPYRA_ARGV_DUMP", QFile::encodeName(m_dumpPath));
    }

    // Returns nothing if the file does not appear within kPatience or cannot be opened.
    std::optional<Dump> waitForDump() const
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!QFile::exists(m_dumpPath)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        QFile file(m_dumpPath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        Dump dump;
        dump.pid = file.readLine().trimmed().toInt();
        dump.sid = file.readLine().trimmed().toInt();
        // chopped(1) drops only the newline, so blanks in the folder name survive.
        dump.cwd = QFile::decodeName(file.readLine().chopped(1));
        // simplified() removes the blank after the last number. An empty line still splits into
        // one empty item, which the next line removes.
        dump.descriptors = file.readLine().simplified().split(' ');
        dump.descriptors.removeAll(QByteArray());
        const QList<QByteArray> items = file.readAll().split('\0');
        // Every argument ends with a NUL, so the split leaves an empty piece after the last one,
        // which i + 1 < size skips. For example, "a\0b\0" splits into "a", "b" and "", giving two
        // arguments.
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            dump.argv.append(QFile::decodeName(items[i]));
        return dump;
    }

    QTemporaryDir m_dir;
    QString m_dumpPath;
};

// Path of the helper program, taken from the compile definition of the same name.
const QString kHelper = QStringLiteral(PAPYRA_ARGV_DUMP);

struct ArgumentCase {
    const char16_t* parameters;
    QStringList arguments;
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << printable(QString::fromUtf16(c.parameters));
}

class ProcessArguments : public ProcessLauncherTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ProcessArguments, ArriveAsTheWorkerReadsThem)
{
    const pid_t pid = ProcessLauncher::start(kHelper, QString::fromUtf16(GetParam().parameters));
    ASSERT_GT(pid, 0);
    const auto dump = waitForDump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->pid, pid);
    // mid(1) skips argv[0], the program path, leaving only the parsed parameters.
    EXPECT_EQ(dump->argv.mid(1), GetParam().arguments);
}

// The rows check that quoted items keep their blanks and non-ASCII text arrives unchanged. Tabs
// separate items, an empty quote pair gives nothing, and single quotes and backslashes stay
// literal.
INSTANTIATE_TEST_SUITE_P(Table, ProcessArguments, testing::Values(
    ArgumentCase{u"Source=/a.tif Dest=/b.pdf", {"Source=/a.tif", "Dest=/b.pdf"}},
    ArgumentCase{u"\"Source=/tmp/my scans/a b.tif\" \"Dest=/tmp/x y.pdf\" \"PID=PpY7 Glimra#Tk9!\" I=1 PDFA=Yes",
                 {"Source=/tmp/my scans/a b.tif", "Dest=/tmp/x y.pdf", "PID=PpY7 Glimra#Tk9!", "I=1", "PDFA=Yes"}},
    ArgumentCase{u"Info=\"/tmp/Gr\u00fc\u00dfe \u20ac.DAT\"", {QString::fromUtf16(u"Info=/tmp/Gr\u00fc\u00dfe \u20ac.DAT")}},
    ArgumentCase{u"a\tb  \"\" c'd\\e", {"a", "b", "c'd\\e"}},
    ArgumentCase{u"", {}}),
    [](const auto& info) { return caseName(info.index, QString::fromUtf16(info.param.parameters)); });

TEST_F(ProcessLauncherTest, ProgramPathWithBlanksStartsExactlyThatProgram)
{
    const QString folder = m_dir.path() + QStringLiteral("/dir with blanks");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/argv dump");
    // A copy of the helper under a path with blanks checks that the path is not split into several
    // words.
    ASSERT_TRUE(QFile::copy(kHelper, program));

    ASSERT_GT(ProcessLauncher::start(program, QStringLiteral("x")), 0);
    const auto dump = waitForDump();
    ASSERT_TRUE(dump);
    // argv[0] is the full program path exactly as it was passed.
    EXPECT_EQ(dump->argv, (QStringList{program, "x"}));
}

TEST_F(ProcessLauncherTest, CommandLineOfTheLimitStartsAndOneMoreDoesNot)
{
    // room is the number of characters left after the fixed part built from the program alone. For
    // example, with a limit of 100 and a fixed part of 30, longest holds 70 characters, and one
    // more 'x' makes 101.
    const qsizetype room = ProcessLauncher::kMaxCommandLine - ProcessLauncher::commandLine(kHelper, QString()).size();
    ASSERT_GT(room, 1);
    // Non-Latin characters count as one UTF-16 unit each, as they did on Windows.
    const QString longest = QString(room, QChar(u'\u00e4'));
    ASSERT_EQ(ProcessLauncher::commandLine(kHelper, longest).size(), ProcessLauncher::kMaxCommandLine);

    // One unit past the limit is refused with -1, while the exact limit still starts.
    EXPECT_EQ(ProcessLauncher::start(kHelper, longest + QLatin1Char('x')), -1);
    const pid_t pid = ProcessLauncher::start(kHelper, longest);
    ASSERT_GT(pid, 0);
    const auto dump = waitForDump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->argv.mid(1), QStringList{longest});
}

TEST_F(ProcessLauncherTest, ProgramThatCannotRunIsAFailure)
{
    // The file gets a valid script line but is left without execute permission.
    const QString plain = m_dir.path() + QStringLiteral("/not executable");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();

    // A missing file, a non-executable file, a folder and an empty path each give -1.
    EXPECT_EQ(ProcessLauncher::start(m_dir.path() + QStringLiteral("/missing"), QString()), -1);
    EXPECT_EQ(ProcessLauncher::start(plain, QString()), -1);
    EXPECT_EQ(ProcessLauncher::start(m_dir.path(), QString()), -1);
    EXPECT_EQ(ProcessLauncher::start(QString(), QString()), -1);
}

TEST_F(ProcessLauncherTest, ChildGetsNoDescriptorBeyondTheStandardStreams)
{
    // Opened without close-on-exec on purpose, as careless code would.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const pid_t pid = ProcessLauncher::start(kHelper, QString());
    // Closed only after start returns, so the descriptor is open at the moment the child is
    // created.
    close(leaked);
    ASSERT_GT(pid, 0);
    const auto dump = waitForDump();
    ASSERT_TRUE(dump);
    // On failure the message lists the descriptors the child still had.
    EXPECT_TRUE(dump->descriptors.isEmpty()) << dump->descriptors.join(' ').toStdString();
}

TEST_F(ProcessLauncherTest, ChildHasItsOwnSessionAndLeavesNoZombie)
{
    const pid_t pid = ProcessLauncher::start(kHelper, QString());
    ASSERT_GT(pid, 0);
    const auto dump = waitForDump();
    ASSERT_TRUE(dump);
    // A session id equal to the pid means the child leads its own session.
    EXPECT_EQ(dump->sid, pid) << "the child leads a session of its own";
    EXPECT_NE(dump->sid, getsid(0));
    EXPECT_EQ(dump->cwd, QDir::currentPath()) << "the current folder is inherited";

    // The ended child must be reaped, not linger as a zombie.
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (QFile::exists(proc) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(QFile::exists(proc)) << "process " << pid << " was never reaped";

    // Also requires the SIGCHLD disposition to still be the default, so reaping may not rely on a
    // handler left installed.
    struct sigaction action {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "SIGCHLD stays as it was for the rest of the program";
}

} // namespace
