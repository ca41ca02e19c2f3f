// The converter's window in a process of its own, converting the PDF files
// named on its command line as if they had been dropped onto it: a converter
// a test can kill at any moment. The test puts the PDF engine module and the
// worker, or a stand-in, into this program's folder.

#include <QApplication>
#include <QTimer>

#include "ConverterDriver.h"
#include "converter/TMainFm.h"
#include "platform/ApplicationTitle.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    papyra::platform::setApplicationTitle(QStringLiteral("PAPYRA Konverter"));
    papyra::converter::TMainFm form;
    form.Timer1->stop(); // no update check over the network
    papyra::testing::ConverterDriver driver(form);
    form.show();
    const QStringList files = QCoreApplication::arguments().mid(1);
    QTimer::singleShot(0, &form, [&driver, files] { driver.drop(files); });
    return QApplication::exec();
}
