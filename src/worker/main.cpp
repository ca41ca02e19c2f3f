#include <QApplication>

#include "platform/StyleManager.h"
#include "shared/SharedUnits.h"
#include "worker/TOcrMain.h"

int main(int argc, char* argv[])
{
    papyra::shared::SharedUnitsScope sharedUnits;
    QApplication app(argc, argv);
    papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows10 SlateGray"));

    // The converter hands over its command line already split by the shared
    // splitting rules, so the items after the program path are the arguments.
    papyra::worker::TOcrMain OcrMain(QCoreApplication::arguments().mid(1));
    OcrMain.show();
    app.exec();
    return OcrMain.ExitCode();
}
