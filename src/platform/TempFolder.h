#pragma once

#include <sys/types.h>

#include <QString>

namespace papyra::platform {

// The user's private temporary folder, without a trailing "/": the folder
// "papyra-<uid>" inside $TMPDIR (or /tmp when it is unset, relative or the
// root), mode 0700, owned by the user and no symbolic link, in a base that
// no other user can change (common::TrustedFolder). Whatever else holds that
// name, or a base someone else could change, is refused and the path is
// empty: both programs then agree that there is none, rather than each making
// a folder of its own.
class TempFolder {
public:
    static QString path();
    // Why path() is empty; empty while it is not.
    static QString problem();

    // The same choice with $TMPDIR given, for tests.
    static QString resolve(const QString& tmpDir);

    // True when path is a real folder (no link) owned by uid that no one else
    // may read, write or enter.
    static bool isPrivateFolder(const QString& path, uid_t uid);

    // The folder inside path() that holds the files handed to the worker.
    static QString cacheFolderName();
    // Its path, made through the checked private folder when missing; empty
    // when there is no private folder or the name holds no folder.
    static QString cachePath();

    // Removes what runs of this user that no longer exist left in the private
    // folder and in the cache folder inside it. Called once at start.
    static void removeLeftovers();
    // Marks a file of the private folder as this process's own, so the start
    // of another program leaves it alone while this one lives.
    static void claim(const QString& fileName);
    // Marks a file of the private folder as the given process's own: a
    // program this one started, which then keeps the file whether or not
    // this one lives on.
    static void handOver(const QString& fileName, pid_t owner);
};

} // namespace papyra::platform
