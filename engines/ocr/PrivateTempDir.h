#pragma once

#include <string>

namespace papyra::ocr {

// A folder of this process (mode 0700) inside the user's private temporary
// folder, for intermediate files; removed with everything in it when the
// object goes. Its name carries the process id, so a later start clears it
// away should this process be killed.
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
