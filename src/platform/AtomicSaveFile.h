#pragma once

#include <QByteArray>
#include <QString>

#include "common/AtomicFile.h"

namespace papyra::platform {

// The programs' way to write a file: whole under its name or not at all, with
// the engine modules' guarantees (same folder, file and folder synced, the
// mode it should have, nothing left behind on failure). Every result must be
// looked at; after a failure errorString() says why and the file is gone.
class AtomicSaveFile {
public:
    using Access = common::AtomicFile::Access;

    AtomicSaveFile(const QString& fileName, Access access);

    [[nodiscard]] bool open();
    // For libraries that write through a descriptor of their own.
    int handle() const { return m_file.fd(); }
    [[nodiscard]] bool write(const char* data, qint64 size);
    [[nodiscard]] bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Names the file; false leaves the old file of that name as it was.
    // Destroyed without commit(), nothing is left of the file.
    [[nodiscard]] bool commit();
    QString errorString() const;

private:
    void giveUp(const QString& reason);

    common::AtomicFile m_file;
    QString m_failure;
};

} // namespace papyra::platform
