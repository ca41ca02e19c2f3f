#pragma once

#include <QString>

#include <sys/stat.h>

#include "common/FileDescriptor.h"

namespace papyra::renderer {

// The PDF file of one render, opened once. Every engine instance of the
// render opens it again through this descriptor, so all of them read the
// same file even when its name is renamed over or deleted meanwhile; a
// rewrite in place is caught by comparing the file with what it was at the
// open. Shared by the instances' owners: the descriptor stays open until the
// last of them is gone.
class SourceFile {
public:
    explicit SourceFile(const QString& path);
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // The name an engine instance opens: "/proc/self/fd/<n>", or the path
    // itself when the file could not be opened here (the engine then reports
    // why, as for any file it cannot read).
    const QString& enginePath() const { return m_enginePath; }
    // The size or the modification time differs from the open's. The change
    // time is not compared: replacing the name alone changes it.
    bool changedSinceOpen() const;

private:
    papyra::common::FileDescriptor m_fd;
    struct stat m_opened {};
    QString m_enginePath;
};

} // namespace papyra::renderer
