#include <QApplication>

#include "platform/CommandLine.h"
#include "platform/StyleManager.h"
#include "platform/TempFolder.h"
#include "shared/SharedUnits.h"
#include "worker/TOcrMain.h"

int main(int argc, char* argv[])
{
    papyra::shared::SharedUnitsScope sharedUnits;
    QApplication app(argc, argv);
    papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows10 SlateGray"));

    // The converter hands over its command line already split by the shared
    // splitting rules, so the items after the program path are the arguments.
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    // The TIFF and the metadata file are this worker's from now on, even once
    // the converter that made them has ended; only then is it safe to clear
    // away what crashed runs left.
    using papyra::platform::TempFolder;
    TempFolder::claim(papyra::platform::commandLineValue(arguments, QStringLiteral("Source")));
    TempFolder::claim(papyra::platform::commandLineValue(arguments, QStringLiteral("Info")));
    TempFolder::removeLeftovers();

    papyra::worker::TOcrMain OcrMain(arguments);
    OcrMain.show();
    app.exec();
    return OcrMain.ExitCode();
}
