#pragma once

#include <cstdio>
#include <string>

namespace papyra::ocr {

// A new file that appears under its final name only when complete: written to a
// temporary file beside the destination, synced, given the mode the destination
// should have, renamed over it, and the folder synced. Destroyed without
// commit(), the temporary file is removed and the destination left as it was.
class AtomicFile
{
public:
    explicit AtomicFile(std::string destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false (see error()) when the folder is missing
    // or not writable.
    bool open();
    FILE* stream() const { return m_stream; }
    bool commit();
    const std::string& error() const { return m_error; }

private:
    bool failWith(const std::string& what);
    unsigned targetMode() const;
    void discard();

    std::string m_destination;
    std::string m_tempPath;
    FILE* m_stream = nullptr;
    std::string m_error;
};

} // namespace papyra::ocr
