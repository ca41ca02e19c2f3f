// Converts PDF files through papyra's whole path without a display: each file
// is dropped on a real converter window, whose conversion task renders it and
// starts the real worker, and the file counts as done when the worker's
// searchable PDF appears. Prints one line per file:
//
//   <file> converter <seconds> total <seconds>
//
// "converter" ends with the task (render, TIFF, metadata), "total" with the
// result. usage: papyra_path file.pdf...

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ConverterDriver.h"
#include "converter/TMainFm.h"
#include "shared/ClientRoutines.h"

using papyra::converter::NewsCheck;
using papyra::converter::TMainFm;

namespace {

constexpr int kTimeoutMs = 30 * 60 * 1000;

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kTimeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own: no stored option, no other converter instance, and
    // the cache and the worker's files in a folder removed afterwards.
    QTemporaryDir home;
    for (const char* name : {"TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(folder));
    }
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: papyra_path file.pdf...\n");
        return 2;
    }
    NewsCheck::Settings news;
    news.url = QUrl(QStringLiteral("https://127.0.0.1:1/info/papyra.info")); // answers at once: refused
    TMainFm form(news);
    form.setUrlOpener([](const QUrl&) { return true; });
    form.show();
    papyra::testing::ConverterDriver driver(form);

    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const QString source = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[i]));
        const QString dest = papyra::shared::InsertFileNameSuffix(source, QStringLiteral("_OCR"));
        QFile::remove(dest);
        const int ended = driver.endedTasks();
        QElapsedTimer clock;
        clock.start();
        driver.drop({source});
        const bool converted = waitFor([&] { return driver.endedTasks() > ended; });
        const double converter = clock.nsecsElapsed() / 1e9;
        const bool done = converted && waitFor([&] { return QFile::exists(dest); });
        const double total = clock.nsecsElapsed() / 1e9;
        if (!done) {
            std::printf("%s failed: %s\n", argv[i], qPrintable(driver.logTexts().join(QStringLiteral(" | "))));
            ++failures;
            continue;
        }
        std::printf("%s converter %.2f total %.2f\n", argv[i], converter, total);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
