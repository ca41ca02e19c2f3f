#pragma once

#include <sys/types.h>

#include <string>

namespace papyra::common {

// A new file that gets its name only once it is complete. It is made unnamed
// (O_TMPFILE) in its destination's folder where the file system allows that,
// so a crash leaves nothing behind; elsewhere under a hidden name beside the
// destination, marked with the process id so that a later start can clear it
// away (inside the private and cache folders only; a user's own folders are
// never swept). Destroyed unpublished, the file is gone and the destination
// untouched.
class PendingFile
{
public:
    enum class Publish {
        Replace,      // an existing file of that name is replaced in one step
        KeepExisting, // an existing file of that name is never replaced
    };

    explicit PendingFile(std::string destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // 0 or the errno why no file could be made. allowUnnamed false forces
    // the hidden name, as on a file system that refuses O_TMPFILE.
    int open(mode_t mode, bool allowUnnamed = true);
    int fd() const { return m_fd; }
    // The destination's folder, where the file is made.
    std::string folder() const;
    bool isUnnamed() const { return m_unnamed; }
    // The caller closed fd() itself (through a stream, say).
    void forgetDescriptor() { m_fd = -1; }

    // Gives the file its name: 0, EEXIST when a file of that name exists and
    // how is KeepExisting, or another errno. The descriptor stays open.
    int publish(Publish how);
    void discard();

private:
    int publishUnnamed(Publish how);
    int publishNamed(Publish how);

    std::string m_destination;
    std::string m_hiddenPath; // only while the file has a hidden name
    int m_fd = -1;
    bool m_unnamed = false;
    bool m_published = false;
};

} // namespace papyra::common
