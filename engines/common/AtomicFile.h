#pragma once

#include <cstdio>
#include <string>

#include "common/PendingFile.h"

namespace papyra::common {

// A new file that appears under its final name only when complete: written
// unnamed in the destination's folder (or under a hidden name where the file
// system cannot), synced, given the mode the destination should have, and
// then named, the folder synced. Destroyed without commit(), nothing is left
// and the destination stays as it was. Every file of ours is written this way.
class AtomicFile
{
public:
    enum class Access {
        LikeReplaced, // the mode of the file it replaces, else a new file's
        OwnerOnly,    // 0600 whatever it replaces
    };

    // replaceExisting false: an existing destination is never replaced, not
    // even one that appears while the file is written.
    explicit AtomicFile(std::string destination, bool replaceExisting = true, Access access = Access::LikeReplaced);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the file; false (see error()) when the folder is missing or not
    // writable.
    bool open();
    FILE* stream() const { return m_stream; }
    // For writers that take a descriptor; what they write must not be
    // buffered in stream() as well.
    int fd() const { return m_stream ? ::fileno(m_stream) : -1; }
    bool commit();
    // Gives the file up before commit(): nothing is left of it.
    void discard();
    // What failed and why; errorNumber() alone is the why.
    const std::string& error() const { return m_error; }
    int errorNumber() const { return m_errno; }
    // The commit failed because the destination exists and may not be replaced.
    bool destinationExisted() const { return m_destinationExisted; }

private:
    bool failWith(const std::string& what, int error);
    unsigned targetMode() const;

    std::string m_destination;
    bool m_replaceExisting;
    Access m_access;
    PendingFile m_file;
    FILE* m_stream = nullptr;
    std::string m_error;
    int m_errno = 0;
    bool m_destinationExisted = false;
};

} // namespace papyra::common
