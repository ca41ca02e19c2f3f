#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace papyra::platform {
class Registry;
}

namespace papyra::shared {

// Small routines for system chores, shared by both programs. They keep no
// state, so they may run on any thread. Folder paths carry no trailing "/".

void GetEnvironmentList(QStringList& list);
QString GetClientComputerName();
QString GetLocalComputerName();
// 36 upper-case hexadecimal digits and hyphens, no braces.
QString CreateGuidString();
// The user's private temporary folder; empty when none can be had (another
// user's folder, a link or an open folder holds its name).
QString GetTempDir();
// GetTempDir() + "/PAPYRACache", created on demand; empty when it cannot be.
QString GetCacheDir();
// The folder of the running program file.
QString GetExeDir();
// Removes exactly one trailing path separator.
QString StripTrailingBackslash(const QString& text);
// Inserts suffix before the file name's last extension.
QString InsertFileNameSuffix(const QString& filePath, const QString& suffix);
// Starts program with the parameter text and does not wait; false when the
// command line exceeds ProcessLauncher::kMaxCommandLine characters or the
// process cannot be created. processId, when given, receives the new
// process's id, or -1.
bool RunProcess(const QString& programPath, const QString& parameters, int showCommand,
                pid_t* processId = nullptr);
papyra::platform::Registry* CreateRegistryRead();
papyra::platform::Registry* CreateRegistryFull();

} // namespace papyra::shared
