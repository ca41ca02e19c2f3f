/*
 * Wraps common's private-folder checks for Qt strings, converting between QString and native
 * encoded paths. It finds the user's private temporary folder from $TMPDIR, the cache folder
 * inside it, and the owner marks on their files.
 */
#include "platform/TempFolder.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "common/PrivateFolder.h"
#include "platform/WarnOnce.h"

namespace papyra::platform {

namespace {

common::PrivateFolder resolveFolder(const QString& tmpDir)
{
    const QByteArray native = QFile::encodeName(tmpDir);
    common::PrivateFolder folder =
        common::resolvePrivateFolder(tmpDir.isNull() ? nullptr : native.constData(), ::getuid());
    if (folder.path.empty())
        warnOnce(QFile::decodeName(folder.problem.c_str()));
    return folder;
}

} // namespace

bool TempFolder::isPrivateFolder(const QString& path, uid_t uid)
{
    return common::isPrivateFolder(QFile::encodeName(path).toStdString(), uid);
}

QString TempFolder::cacheFolderName()
{
    return QStringLiteral("PAPYRACache");
}

QString TempFolder::resolve(const QString& tmpDir)
{
    return QFile::decodeName(resolveFolder(tmpDir).path.c_str());
}

QString TempFolder::cachePath()
{
    const common::PrivateFolder folder = resolveFolder(qEnvironmentVariable("TMPDIR"));
    return QFile::decodeName(common::subfolder(folder, QFile::encodeName(cacheFolderName()).toStdString()).c_str());
}

QString TempFolder::path()
{
    return resolve(qEnvironmentVariable("TMPDIR"));
}

QString TempFolder::problem()
{
    // Takes the problem from common::userPrivateFolder, not from the $TMPDIR lookup used by
    // path().
    return QFile::decodeName(common::userPrivateFolder().problem.c_str());
}

void TempFolder::removeLeftovers()
{
    const std::string root = common::userPrivateFolder().path;
    if (root.empty())
        return;
    common::removeLeftovers(root);
    // Leftovers are cleaned in the root first, then in the cache folder beneath it.
    common::removeLeftovers(root + "/" + QFile::encodeName(cacheFolderName()).toStdString());
}

void TempFolder::claim(const QString& fileName)
{
    handOver(fileName, ::getpid());
}

void TempFolder::handOver(const QString& fileName, pid_t owner)
{
    // Only files of our own folders: the name may come from a command line.
    const QString root = path();
    const QString folder = QFileInfo(fileName).absolutePath();
    // Only files directly in the root or directly in its cache folder pass. With root
    // /tmp/papyra-1000, /tmp/papyra-1000/PAPYRACache/a.pdf is marked and /tmp/papyra-1000/x/a.pdf
    // is not.
    if (root.isEmpty() || (folder != root && folder != root + QLatin1Char('/') + cacheFolderName()))
        return;
    common::markOwner(QFile::encodeName(fileName).toStdString(), owner);
}

} // namespace papyra::platform
