#pragma once

#include <sys/types.h>

#include <string>

#include "common/FileDescriptor.h"

namespace papyra::common {

// A folder that no one but root and the user can rename, replace or remove,
// nor anything on the way to it: it and every folder above it up to "/"
// belong to root or the user, and those that others may write carry the
// sticky bit (the check strict modes make of a login's key files). Each
// folder is checked as it is opened from the one above, never by its name
// again. A symbolic link on the way counts when root or the user owns it
// (who else could change where it points?); it is followed, the folders it
// leads to are checked in turn, and the path names the real location, so
// later uses by name never pass the link. Missing folders are made, mode
// 0700, inside checked ones.
struct TrustedFolder
{
    FileDescriptor fd;   // an O_PATH descriptor of the folder; closed when refused
    std::string path;    // its real location; empty when refused
    std::string problem; // why it was refused
};

// path is absolute.
TrustedFolder openTrustedFolder(const std::string& path, uid_t uid);

} // namespace papyra::common
