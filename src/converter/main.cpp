// papyra64: the converter's main block.

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>

#include "converter/TMainFm.h"
#include "platform/ApplicationTitle.h"
#include "platform/SingleInstance.h"
#include "platform/StyleManager.h"
#include "platform/TempFolder.h"
#include "renderer/DetachedThread.h"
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
    // The application title "PAPYRA Konverter" heads the program's message
    // boxes, the style's error box included, so it is set first. It is not
    // made Qt's display name, which X11 appends to every window title: the
    // title bar reads the form's caption alone. The desktop knows the
    // program through its launcher entry.
    papyra::platform::setApplicationTitle(QStringLiteral("PAPYRA Konverter"));
    papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows11 Polar Light"));
    QGuiApplication::setDesktopFileName(QStringLiteral("papyra64"));

    using papyra::platform::TempFolder;
    if (TempFolder::path().isEmpty()) {
        // Said once here; each conversion then logs why it cannot run.
        QMessageBox::warning(nullptr, papyra::platform::applicationTitle(),
                             QStringLiteral("Kein privater temporärer Ordner: %1.\nPDF-Dateien können nicht "
                                            "konvertiert werden, bis der Ordner entfernt ist oder TMPDIR auf "
                                            "einen anderen Ordner zeigt.")
                                 .arg(TempFolder::problem()));
    }
    TempFolder::removeLeftovers();

    bool abandoned = false;
    {
        TMainFm MainFm;
        MainFm.show();
        QApplication::exec();
        abandoned = MainFm.conversionAbandoned();
    }
    // The window is gone, its socket released and the conversion's files
    // removed; a library call that never returns must not keep the process,
    // nor may the libraries be torn down under a thread still inside one.
    if (abandoned || papyra::renderer::DetachedThread::abandonedRunning() > 0)
        _exit(0);
    return 0;
}
