#pragma once

#include <string>

namespace papyra::ocr {

// A folder of our own (mode 0700) under $TMPDIR or /tmp for intermediate files;
// removed with everything in it when the object goes.
class PrivateTempDir
{
public:
    PrivateTempDir();
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace papyra::ocr
