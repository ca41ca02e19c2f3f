/*
 * Gives root-run tests a second local account named papyra-test-other. The constructor looks the
 * account up and, if it is absent, creates it with useradd, retrying up to 50 times at 100 ms
 * intervals. Only an instance whose useradd succeeded deletes the account with userdel on
 * destruction. run forks a child that drops all supplementary groups, takes the account's gid and
 * uid, runs the callback and sends its string back through a pipe. The parent reads that string
 * and keeps it only if the child exited with status 0.
 */
#include "LocalUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace papyra::testing {

namespace {

constexpr const char* kName = "papyra-test-other";
constexpr int kAttempts = 50; // useradd refuses while another one holds /etc/passwd

bool lookUp(uid_t& uid, gid_t& gid)
{
    const passwd* entry = ::getpwnam(kName);
    if (!entry)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

} // namespace

LocalUser::LocalUser()
{
    // Without root, m_valid stays false and no account is made.
    if (::geteuid() != 0)
        return;
    for (int attempt = 0; attempt < kAttempts && !m_valid; ++attempt) {
        m_valid = lookUp(m_uid, m_gid);
        if (m_valid)
            break;
        const std::string command = std::string("useradd -M -r -s /usr/sbin/nologin ") + kName + " >/dev/null 2>&1";
        // A zero exit from useradd marks this instance as the creator; the lookup that follows
        // fills in the ids.
        if (std::system(command.c_str()) == 0) {
            m_created = true;
            m_valid = lookUp(m_uid, m_gid);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

LocalUser::~LocalUser()
{
    if (!m_created)
        return;
    // Two useradd at once may both report success; the other may be gone already.
    const std::string command = std::string("userdel -f ") + kName + " >/dev/null 2>&1";
    uid_t uid = 0;
    gid_t gid = 0;
    // Stops as soon as the account has vanished (another holder removed it) or userdel succeeds,
    // or after kAttempts tries.
    for (int attempt = 0; attempt < kAttempts && lookUp(uid, gid) && std::system(command.c_str()) != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string LocalUser::run(const std::function<std::string()>& work) const
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "child failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Groups are cleared and the gid set before the uid, because once the uid is dropped the
        // process may no longer change its groups or gid.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(m_gid, m_gid, m_gid) != 0 ||
            ::setresuid(m_uid, m_uid, m_uid) != 0)
            ::_exit(1);
        const std::string result = work();
        // A short write counts as failure, so a partial result reaches the parent as "child
        // failed".
        const bool written = ::write(channel[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    // The write end is closed first so that readAll sees end of file once the child exits instead
    // of blocking.
    const std::string result = child > 0 ? readAll(channel[0]) : std::string();
    ::close(channel[0]);
    int status = 0;
    // A failed fork, a child killed by a signal, or any non-zero exit, including a failed setres
    // call, all give "child failed" and drop what was read.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return result;
}

} // namespace papyra::testing
