#include <QApplication>
#include <QStringList>

#include "platform/CommandLine.h"
#include "platform/StyleManager.h"
#include "platform/TempFolder.h"
#include "shared/SharedUnits.h"
#include "worker/TOcrMain.h"

namespace {

// The converter hands over its command line already split by the shared
// splitting rules, so the items after the program path are the arguments.
// They are taken before QApplication, which removes the ones it knows as
// its own (-reverse, -stylesheet ...): every argument counts here.
QStringList workerArguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char* argv[])
{
    papyra::shared::SharedUnitsScope sharedUnits;
    const QStringList arguments = workerArguments(argc, argv);
    QApplication app(argc, argv);
    papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows10 SlateGray"));

    // A refused start touches no file: the files its command line names may
    // be a running worker's. An accepted one takes over its TIFF and metadata
    // file first (their converter may have ended); only then is it safe to
    // clear away what ended runs left.
    if (papyra::worker::TOcrMain::AcceptsArguments(arguments)) {
        using papyra::platform::TempFolder;
        TempFolder::claim(papyra::platform::commandLineValue(arguments, QStringLiteral("Source")));
        TempFolder::claim(papyra::platform::commandLineValue(arguments, QStringLiteral("Info")));
        TempFolder::removeLeftovers();
    }

    papyra::worker::TOcrMain OcrMain(arguments);
    OcrMain.show();
    app.exec();
    return OcrMain.ExitCode();
}
