#include "renderer/SourceFile.h"

#include <fcntl.h>
#include <unistd.h>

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
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return;
    struct stat viaProc {};
    const QString procPath = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
    if (::fstat(m_fd, &m_opened) != 0 || !S_ISREG(m_opened.st_mode)
        || ::stat(QFile::encodeName(procPath).constData(), &viaProc) != 0 || !sameFile(viaProc, m_opened)) {
        // Without /proc the instances can only open the name.
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_enginePath = procPath;
}

SourceFile::~SourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SourceFile::changedSinceOpen() const
{
    if (m_fd < 0)
        return false;
    struct stat now {};
    if (::fstat(m_fd, &now) != 0)
        return true;
    return now.st_size != m_opened.st_size || now.st_mtim.tv_sec != m_opened.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec;
}

} // namespace papyra::renderer
