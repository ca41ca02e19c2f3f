#include "PrivateTempDir.h"

#include <filesystem>
#include <system_error>

#include "common/PrivateFolder.h"

namespace papyra::ocr {

// Made through the checked folder's descriptor; Tesseract gets the path.
PrivateTempDir::PrivateTempDir()
    : m_path(common::makeOwnedFolder(common::userPrivateFolder(), "ocr"))
{
}

PrivateTempDir::~PrivateTempDir()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace papyra::ocr
