#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace papyra::testing {

// A second local user for tests that need someone else on the machine. It is
// made with useradd (no home folder) unless a test running beside this one
// made it already, and removed again by whoever made it; tests hold on to
// the numeric ids, which stay valid either way. Only root can do this.
class LocalUser
{
public:
    LocalUser();
    ~LocalUser();
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    bool isValid() const { return m_valid; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Runs work in a child process that is this user and nobody else; what
    // it returns, or "child failed" when it could not become the user.
    std::string run(const std::function<std::string()>& work) const;

private:
    bool m_valid = false;
    bool m_created = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

} // namespace papyra::testing
