#include "platform/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <QDir>
#include <QFile>

namespace papyra::platform {

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// One fresh folder per base for the whole process, so repeated calls agree.
QString freshPrivateFolder(const QString& base, uid_t uid)
{
    static std::mutex mutex;
    static std::map<QString, QString> made;
    std::lock_guard guard(mutex);
    auto found = made.find(base);
    if (found != made.end())
        return found->second;
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/papyra-%1-XXXXXX").arg(uid));
    if (!mkdtemp(pattern.data()))
        return {};
    const QString folder = QFile::decodeName(pattern);
    made.emplace(base, folder);
    return folder;
}

void warnOnce(const QString& path)
{
    static std::mutex mutex;
    static std::set<QString> warned;
    std::lock_guard guard(mutex);
    if (warned.insert(path).second)
        qWarning("papyra: %s is not a private folder of this user and is not used", qUtf8Printable(path));
}

} // namespace

bool TempFolder::isPrivateFolder(const QString& path, uid_t uid)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

bool TempFolder::ensurePrivateFolder(const QString& path, uid_t uid)
{
    if (mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path, uid);
}

QString TempFolder::resolve(const QString& tmpDir, const QString& base, const QString& runtimeDir)
{
    // The root folder is nobody's temporary folder.
    const QString chosen = withoutTrailingSlashes(tmpDir);
    if (QDir::isAbsolutePath(chosen))
        return chosen;

    const uid_t uid = getuid();
    const QString shared = base + QStringLiteral("/papyra-%1").arg(uid);
    if (ensurePrivateFolder(shared, uid))
        return shared;
    warnOnce(shared);

    if (QDir::isAbsolutePath(runtimeDir)) {
        const QString runtime = withoutTrailingSlashes(runtimeDir) + QStringLiteral("/papyra");
        if (isPrivateFolder(runtimeDir, uid) && ensurePrivateFolder(runtime, uid))
            return runtime;
    }
    return freshPrivateFolder(base, uid);
}

QString TempFolder::path()
{
    return resolve(qEnvironmentVariable("TMPDIR"), QStringLiteral("/tmp"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

} // namespace papyra::platform
