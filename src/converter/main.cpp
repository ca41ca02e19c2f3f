// papyra64: the converter's main block.

#include <unistd.h>

#include <QApplication>

#include "converter/TMainFm.h"
#include "platform/SingleInstance.h"
#include "platform/StyleManager.h"
#include "shared/SharedUnits.h"

using papyra::converter::TMainFm;

int main(int argc, char* argv[])
{
    papyra::shared::SharedUnitsScope sharedUnits;

    // A converter already running is called to the front; this start ends
    // without a window. Command-line arguments are not read.
    if (papyra::platform::SingleInstance::notifyRunning(TMainFm::kWindowClassName))
        return 0;

    QApplication application(argc, argv);
    papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows11 Polar Light"));
    // The application title "PAPYRA Konverter" names the program to the
    // desktop through its launcher entry. It is not made Qt's display name,
    // which X11 appends to every window title: the title bar reads the
    // form's caption alone.
    QGuiApplication::setDesktopFileName(QStringLiteral("papyra64"));

    bool abandoned = false;
    {
        TMainFm MainFm;
        MainFm.show();
        QApplication::exec();
        abandoned = MainFm.conversionAbandoned();
    }
    // The window is gone, its socket released and the conversion's files
    // removed; a library call that never returns must not keep the process.
    if (abandoned)
        _exit(0);
    return 0;
}
