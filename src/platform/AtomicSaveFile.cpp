/*
 * Wraps common::AtomicFile for Qt callers: the name is encoded for the file system, and writes go
 * through its stream. The first failed write records a reason and discards the file, so commit()
 * then fails.
 */
#include "platform/AtomicSaveFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QFile>

namespace papyra::platform {

AtomicSaveFile::AtomicSaveFile(const QString& fileName, Access access)
    : m_file(QFile::encodeName(fileName).toStdString(), true, access)
{
}

bool AtomicSaveFile::open()
{
    return m_file.open();
}

bool AtomicSaveFile::write(const char* data, qint64 size)
{
    FILE* stream = m_file.stream();
    if (!stream)
        return false;
    if (std::fwrite(data, 1, static_cast<std::size_t>(size), stream) == static_cast<std::size_t>(size))
        return true;
    // errno is read right after fwrite, before another call can change it.
    giveUp(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool AtomicSaveFile::commit()
{
    // A recorded failure refuses to name the file even though AtomicFile itself reports nothing.
    return m_failure.isEmpty() && m_file.commit();
}

void AtomicSaveFile::giveUp(const QString& reason)
{
    m_failure = reason;
    m_file.discard();
}

QString AtomicSaveFile::errorString() const
{
    if (!m_failure.isEmpty())
        return m_failure;
    return QString::fromLocal8Bit(std::strerror(m_file.errorNumber()));
}

} // namespace papyra::platform
