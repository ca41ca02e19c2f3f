#include "PrivateTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/PrivateFolder.h"

namespace papyra::ocr {

PrivateTempDir::PrivateTempDir()
{
    const common::PrivateFolder root = common::userPrivateFolder();
    if (root.path.empty())
        return;
    const std::string pattern = common::ownedPattern(root.path, "ocr");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(buffer.data()))
        m_path = buffer.data();
}

PrivateTempDir::~PrivateTempDir()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace papyra::ocr
