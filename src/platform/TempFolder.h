#pragma once

#include <sys/types.h>

#include <QString>

namespace papyra::platform {

// The user's private temporary folder, without a trailing "/".
//
// $TMPDIR when it is set to an absolute path other than "/": the user chose it.
// Otherwise /tmp/papyra-<uid>, created with mode 0700 and used only while it is
// a real folder (not a symbolic link) owned by the user and closed to everyone
// else, so both programs agree on it and nobody else can read page images from
// it or plant files or links in it. When another user or a link holds that name, the
// folder "papyra" in $XDG_RUNTIME_DIR (private by definition, checked the same
// way) is used, and failing that a fresh mkdtemp folder that stays the same
// for the rest of the process. Empty only when even that cannot be made.
class TempFolder {
public:
    static QString path();

    // The same choice with its inputs given, for tests: tmpDir stands for
    // $TMPDIR, base for /tmp, runtimeDir for $XDG_RUNTIME_DIR.
    static QString resolve(const QString& tmpDir, const QString& base, const QString& runtimeDir);

    // True when path is a real folder (no link) owned by uid that no one else
    // may read, write or enter.
    static bool isPrivateFolder(const QString& path, uid_t uid);
    // Creates path (mode 0700) when it is missing, then checks it as above.
    static bool ensurePrivateFolder(const QString& path, uid_t uid);
};

} // namespace papyra::platform
