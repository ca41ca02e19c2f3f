#pragma once

#include <QString>
#include <QStringList>

namespace papyra::platform {
class Task;
}

namespace papyra::converter {

// One document's way from the PDF to the worker's command line, on the
// conversion task's thread. Touches nothing of the form, which may be gone
// before the task ends; everything it reports goes through the task.
class ConversionTask {
public:
    // The tolerance passed to the blank-page removal.
    static constexpr double BlankPageTolerance = 0.0024;

    // The task parameters, as the form sets them.
    QString Source;
    QString tempSaveName;
    QString newFileName;
    QString tempSaveName2;
    bool RemoveBlankPage = false;

    // Refuses an existing destination or one that cannot be reached, renders,
    // drops blank pages when asked, writes the TIFF and the metadata file and
    // sends the worker's arguments last.
    void run(papyra::platform::Task& task) const;

    // Why a document cannot be converted, found before anything is rendered;
    // empty when nothing stands in the way. workerPaths: the TIFF, the
    // destination and the metadata file.
    static QString ConversionObstacle(const QString& source, const QString& newFileName,
                                      const QStringList& workerPaths);
    static QString WorkerArguments(const QString& tiff, const QString& destination, const QString& info);
    // The worker beside the converter.
    static QString workerPath();
    static QString workerName();
    // Removes what a conversion that no worker will take up wrote, with the
    // temporaries its writers keep beside a file until they commit.
    static void removeWritten(const QStringList& files);
};

} // namespace papyra::converter
