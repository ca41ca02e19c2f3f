#include "renderer/SourceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <QFile>

namespace papyra::renderer {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

SourceFile::SourceFile(const QString& path)
    : m_enginePath(path)
{
    // Non-blocking, so a named pipe given as the document does not hold the
    // open; it is not a regular file and is left to the engine to refuse.
    papyra::common::FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isOpen())
        return;
    struct stat viaProc {};
    const QString procPath = QStringLiteral("/proc/self/fd/%1").arg(fd.get());
    // Without /proc the instances can only open the name.
    if (::fstat(fd.get(), &m_opened) != 0 || !S_ISREG(m_opened.st_mode)
        || ::stat(QFile::encodeName(procPath).constData(), &viaProc) != 0 || !sameFile(viaProc, m_opened))
        return;
    m_fd = std::move(fd);
    m_enginePath = procPath;
}

bool SourceFile::changedSinceOpen() const
{
    if (!m_fd.isOpen())
        return false;
    struct stat now {};
    if (::fstat(m_fd.get(), &now) != 0)
        return true;
    return now.st_size != m_opened.st_size || now.st_mtim.tv_sec != m_opened.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec;
}

} // namespace papyra::renderer
