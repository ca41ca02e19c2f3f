/*
 * Keeps the file names waiting for conversion in order and returns German status lines: append
 * gives one line per added file with its place in the queue, clear one line for the files dropped.
 */
#include "converter/ConversionQueue.h"

namespace papyra::converter {

namespace {

const QString kQueuedLine = QStringLiteral("In Warteschlange: %1 (%2 wartend)");

} // namespace

QStringList ConversionQueue::append(const QStringList& files)
{
    const qsizetype waiting = m_files.size();
    m_files.append(files);
    QStringList lines;
    for (qsizetype i = 0; i < files.size(); ++i)
        lines.append(kQueuedLine.arg(files[i]).arg(waiting + i + 1));
    return lines;
}

QString ConversionQueue::takeFirst()
{
    // The queue must not be empty here.
    return m_files.takeFirst();
}

QString ConversionQueue::clear()
{
    const qsizetype dropped = m_files.size();
    m_files.clear();
    // Clearing an empty queue gives an empty string.
    if (dropped == 0)
        return {};
    return dropped == 1 ? QStringLiteral("Warteschlange geleert: 1 Datei nicht konvertiert")
                        : QStringLiteral("Warteschlange geleert: %1 Dateien nicht konvertiert").arg(dropped);
}

} // namespace papyra::converter
