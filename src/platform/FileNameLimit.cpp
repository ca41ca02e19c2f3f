/*
 * Asks pathconf for a folder's file-name limit and checks a path's last part, in file-system
 * bytes, against it.
 */
#include "platform/FileNameLimit.h"

#include <climits>

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace papyra::platform {

qsizetype longestFileName(const QString& folder)
{
    const long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // An error or no-limit answer (-1) falls back to NAME_MAX.
    return longest > 0 ? qsizetype(longest) : qsizetype(NAME_MAX);
}

bool fileNameTooLong(const QString& path)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.fileName()).size() > longestFileName(info.absolutePath());
}

} // namespace papyra::platform
