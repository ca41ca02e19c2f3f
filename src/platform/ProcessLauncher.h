#pragma once

#include <sys/types.h>

#include <QString>

namespace papyra::platform {

// Starts programs the way the converter starts the worker: one command line of
// at most kMaxCommandLine UTF-16 characters, read back into arguments with the
// worker's own splitting rules (splitCommandLine), so that what the worker reads
// is exactly what was written. The child runs in a session of its own, inherits
// the environment, the current folder and the standard streams but no other
// open descriptor, and is never waited for; a reaper
// thread collects its exit status so that it leaves no zombie behind.
class ProcessLauncher {
public:
    // A Linux path is at most 4,095 bytes, never more UTF-16 units: the line
    // holds the program's path and three more paths plus the fixed arguments.
    static constexpr qsizetype kMaxPathBytes = 4095;
    static constexpr qsizetype kMaxCommandLine = 4 * kMaxPathBytes + 512;

    // A double quote, the program path, a double quote, one blank, the parameters.
    static QString commandLine(const QString& programPath, const QString& parameters);

    // The child's process id, or -1 when the command line is too long or the
    // program cannot be started (missing, not executable). The program named
    // by programPath is started, whatever the split makes of its quotes.
    static pid_t start(const QString& programPath, const QString& parameters);
};

} // namespace papyra::platform
