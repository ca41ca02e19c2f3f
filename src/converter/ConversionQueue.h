#pragma once

#include <QString>
#include <QStringList>

namespace papyra::converter {

// The files waiting for their conversion, as full paths, the next first.
// Used on the GUI thread only. Each change hands back the log lines that
// report it, so the form can change all of its state before it logs:
// logging runs events, and the end of the running task may be handled then.
class ConversionQueue {
public:
    bool isEmpty() const { return m_files.isEmpty(); }
    qsizetype size() const { return m_files.size(); }

    // Puts files behind those already waiting; one line per file with its place.
    QStringList append(const QStringList& files);
    // The next file, out of the queue.
    QString takeFirst();
    // Drops every waiting file; the line saying how many, empty when none waited.
    QString clear();

private:
    QStringList m_files;
};

} // namespace papyra::converter
