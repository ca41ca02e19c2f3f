#include "platform/ProcessLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include "platform/CommandLine.h"

extern char** environ;

namespace papyra::platform {

namespace {

// Owns the spawn attributes for the duration of one start.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&m_attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        // A fresh session, no blocked signals and default dispositions: the
        // caller may be a task thread with a mask of its own, and ignored
        // signals would otherwise survive the exec.
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setsigdefault(&m_attr, &all);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

// Only the standard streams reach the child: descriptors that someone opened
// without close-on-exec (a lock file, a socket) stay with this program.
class SpawnFileActions {
public:
    SpawnFileActions()
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

void reapInBackground(pid_t pid)
{
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

QString ProcessLauncher::commandLine(const QString& programPath, const QString& parameters)
{
    return QLatin1Char('"') + programPath + QStringLiteral("\" ") + parameters;
}

pid_t ProcessLauncher::start(const QString& programPath, const QString& parameters)
{
    const QString line = commandLine(programPath, parameters);
    if (line.size() > kMaxCommandLine)
        return -1;

    const QStringList items = splitCommandLine(line);
    std::vector<QByteArray> encoded;
    encoded.reserve(items.size() + 1);
    // The program comes from its path, so the first item only names it.
    encoded.push_back(QFile::encodeName(items.isEmpty() ? programPath : items.first()));
    for (qsizetype i = 1; i < items.size(); ++i)
        encoded.push_back(QFile::encodeName(items[i]));
    std::vector<char*> argv;
    for (QByteArray& item : encoded)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    const QByteArray path = QFile::encodeName(programPath);
    SpawnAttributes attributes;
    SpawnFileActions fileActions;
    pid_t pid = -1;
    // glibc reports a failed exec through the result, so a missing or
    // non-executable program is a failure here and never a child that exits 127.
    if (posix_spawn(&pid, path.constData(), fileActions.get(), attributes.get(), argv.data(), environ) != 0)
        return -1;
    reapInBackground(pid);
    return pid;
}

} // namespace papyra::platform
