#include "converter/ConversionTask.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Exception.h"
#include "platform/FileNameLimit.h"
#include "platform/ProcessLauncher.h"
#include "platform/Task.h"
#include "platform/TempFolder.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/TPDFToTiff.h"
#include "shared/ClientRoutines.h"
#include "shared/LaunchToken.h"

namespace papyra::converter {

namespace {

const QString kWorkerName = QStringLiteral("Glimra64");
const QString kNoWritePermission =
    QStringLiteral("Keine Schreibrechte im Ordner %1: die OCR PDF kann dort nicht gespeichert werden");
const QString kQuoteInPath =
    QStringLiteral("Der Dateiname enthält ein Anführungszeichen und kann nicht konvertiert werden: %1");
const QString kPathTooLong =
    QStringLiteral("Ein Pfad ist zu lang für die Übergabe an %1, die Datei kann nicht konvertiert werden: %2");
const QString kNoPrivateFolder =
    QStringLiteral("Kein privater temporärer Ordner, daher keine Konvertierung: %1");
const QString kOutOfMemory = QStringLiteral("Nicht genug Arbeitsspeicher für dieses Dokument");

} // namespace

void ConversionTask::run(papyra::platform::Task& task) const
{
    using namespace papyra::renderer;
    const QFileInfo destination(newFileName);
    if (destination.exists() && !destination.isDir()) {
        task.comm().send(MSG_LOG, newFileName + " existiert bereits..");
        return;
    }
    // In the worker's order: the TIFF, the destination, the metadata file.
    const QString obstacle = ConversionObstacle(Source, newFileName, {tempSaveName, newFileName, tempSaveName2});
    if (!obstacle.isEmpty()) {
        task.comm().send(MSG_LOG, obstacle);
        return;
    }

    TPDFToTiff renderer;
    try {
        renderer.task = &task;
        // A closing window terminates the task: nothing more is written.
        if (!renderer.PDFRenderFromFile(Source) || task.terminated())
            return;
        if (RemoveBlankPage)
            renderer.RemoveBlankPages(BlankPageTolerance);
        renderer.SaveTiff(tempSaveName, task);
        if (task.terminated())
            return;
        renderer.SaveDocInfo(tempSaveName2, task);
        task.comm().send(MSG_STARTWORKER, WorkerArguments(tempSaveName, newFileName, tempSaveName2));
    } catch (const papyra::platform::Exception& error) {
        task.comm().send(MSG_LOG, error.message());
    } catch (const std::bad_alloc&) {
        // Every page is held, compressed, until the TIFF is written: a long
        // document can still exhaust memory, and the user must hear why
        // nothing came of it.
        task.comm().send(MSG_LOG, kOutOfMemory);
    }
}

QString ConversionTask::ConversionObstacle(const QString& source, const QString& newFileName,
                                           const QStringList& workerPaths)
{
    // Page images go nowhere but into a folder of the user's own.
    if (papyra::shared::GetCacheDir().isEmpty())
        return kNoPrivateFolder.arg(papyra::platform::TempFolder::problem());
    const QString folder = QFileInfo(newFileName).absolutePath();
    if (QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return kNoWritePermission.arg(folder);
    // The worker's arguments are not escaped: a quote would cut a path apart.
    for (const QString& path : workerPaths) {
        if (path.contains(QLatin1Char('"')))
            return kQuoteInPath.arg(source);
    }
    // Found now rather than after the whole document has been rendered.
    using papyra::platform::ProcessLauncher;
    const QString arguments = WorkerArguments(workerPaths.value(0), workerPaths.value(1), workerPaths.value(2));
    const QString commandLine = ProcessLauncher::commandLine(workerPath(), arguments);
    // A name the file system cannot hold would fail only at the worker's
    // save, after the whole document has been rendered and recognised.
    const bool pathTooLong = std::any_of(workerPaths.begin(), workerPaths.end(), [](const QString& path) {
        return QFile::encodeName(path).size() > ProcessLauncher::kMaxPathBytes
            || papyra::platform::fileNameTooLong(path);
    });
    if (pathTooLong || commandLine.size() > ProcessLauncher::kMaxCommandLine)
        return kPathTooLong.arg(kWorkerName, source);
    return {};
}

QString ConversionTask::WorkerArguments(const QString& tiff, const QString& destination, const QString& info)
{
    // Concatenated, not formatted: a path may hold "%1".
    return "Source=\"" + tiff + "\" Dest=\"" + destination + "\" Info=\"" + info + "\" PID=\""
        + papyra::shared::LaunchToken + "\" I=" + QString::number(QCoreApplication::applicationPid())
        + " PDFA=Yes";
}

QString ConversionTask::workerPath()
{
    return papyra::shared::GetExeDir() + "/" + kWorkerName;
}

QString ConversionTask::workerName()
{
    return kWorkerName;
}

void ConversionTask::removeWritten(const QStringList& files)
{
    for (const QString& file : files) {
        const QFileInfo info(file);
        QDir folder = info.dir();
        const QStringList patterns = {info.fileName() + QLatin1Char('*'),
                                      QLatin1Char('.') + info.fileName() + QLatin1Char('*')};
        for (const QString& name : folder.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
            folder.remove(name);
    }
}

} // namespace papyra::converter
