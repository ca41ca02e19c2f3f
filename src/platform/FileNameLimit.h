#pragma once

#include <QString>

namespace papyra::platform {

// The longest file name, in bytes, that the file system holding folder
// allows; NAME_MAX (255) where it cannot be asked, as for a missing folder.
qsizetype longestFileName(const QString& folder);

// The last part of path is longer than its folder's file system allows.
bool fileNameTooLong(const QString& path);

} // namespace papyra::platform
