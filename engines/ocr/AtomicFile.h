#pragma once

#include <cstdio>
#include <string>

#include "common/PendingFile.h"

namespace papyra::ocr {

// A new file that appears under its final name only when complete: written
// unnamed in the destination's folder (or under a hidden name where the file
// system cannot), synced, given the mode the destination should have, and
// then named, the folder synced. Destroyed without commit(), nothing is left
// and the destination stays as it was.
class AtomicFile
{
public:
    // replaceExisting false: an existing destination is never replaced, not
    // even one that appears while the file is written.
    explicit AtomicFile(std::string destination, bool replaceExisting = true);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the file; false (see error()) when the folder is missing or not
    // writable.
    bool open();
    FILE* stream() const { return m_stream; }
    bool commit();
    const std::string& error() const { return m_error; }
    // The commit failed because the destination exists and may not be replaced.
    bool destinationExisted() const { return m_destinationExisted; }

private:
    bool failWith(const std::string& what, int error);
    unsigned targetMode() const;
    void discard();

    std::string m_destination;
    bool m_replaceExisting;
    common::PendingFile m_file;
    FILE* m_stream = nullptr;
    std::string m_error;
    bool m_destinationExisted = false;
};

} // namespace papyra::ocr
