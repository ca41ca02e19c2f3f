// A converter killed right after it has started a worker, and a new one
// started at once: the new one's clean-up must leave the worker its inputs.

#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "PdfFixtures.h"
#include "TestFiles.h"
#include "common/PrivateFolder.h"
#include "converter/TMainFm.h"
#include "platform/SingleInstance.h"
#include "shared/ClientRoutines.h"

using papyra::testing::readFile;

namespace {

const QString kApp = QStringLiteral(PAPYRA_APP_DIR);
const QString kConverter = QStringLiteral(CONVERTER_PROCESS);
constexpr int kRounds = 20;
constexpr int kTimeoutMs = 30000;
// The converter marks the worker's inputs as soon as it has started it.
constexpr int kHandOverMs = 5000;

// Stands in for the worker, which takes its inputs over only once it has
// come up: this one never does. It reports its id and its inputs, waits
// until the test lets it go on, then makes its document of the TIFF if the
// TIFF and the metadata file are still there.
const QByteArray kStandIn = R"(#!/bin/sh
for a in "$@"; do
  case "$a" in
    Source=*) tiff=${a#Source=} ;;
    Info=*) info=${a#Info=} ;;
    Dest=*) dest=${a#Dest=} ;;
  esac
done
printf '%s\n%s\n%s\n' $$ "$tiff" "$info" > "$dest.start.tmp" && mv "$dest.start.tmp" "$dest.start"
n=0
while [ ! -e "$dest.go" ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n + 1)); done
[ -f "$tiff" ] && [ -f "$info" ] && cp "$tiff" "$dest"
rm -f "$tiff" "$info"
)";

QByteArray smallScan()
{
    papyra::testing::PdfPage page;
    page.image = papyra::testing::renderScan({QStringLiteral("Rechnung 4711")}, papyra::testing::ScanKind::Bilevel,
                                             papyra::testing::kA6Points, 100);
    return papyra::testing::makePdf({page});
}

pid_t ownerOf(const QString& file)
{
    const QFileInfo info(file);
    return papyra::common::ownerOf(QFile::encodeName(info.path()).toStdString(),
                                   QFile::encodeName(info.fileName()).toStdString());
}

// True once every file carries the owner mark of process owner; polled
// closely, so that the caller acts the moment it is set.
bool waitUntilOwnedBy(const QStringList& files, pid_t owner, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (std::all_of(files.begin(), files.end(), [owner](const QString& file) { return ownerOf(file) == owner; }))
            return true;
        QThread::usleep(200);
    }
    return false;
}

} // namespace

class WorkerHandOverTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedConverterLeavesTheWorkerItsInputs();
};

void WorkerHandOverTest::initTestCase()
{
    if (!QFile::exists(kApp + "/papyra64") || !QFile::exists(kApp + "/dynapdf.so"))
        QSKIP("the converter and the PDF engine module are not built");
    const QString folder = QFileInfo(kConverter).absolutePath();
    QFile::remove(folder + "/dynapdf.so");
    QVERIFY(QFile::link(kApp + "/dynapdf.so", folder + "/dynapdf.so"));
    const QString worker = folder + "/Glimra64";
    QVERIFY(papyra::testing::writeFile(worker, kStandIn));
    QVERIFY(QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void WorkerHandOverTest::killedConverterLeavesTheWorkerItsInputs()
{
    QTemporaryDir docs;
    const QByteArray pdf = smallScan();
    const QString instance =
        papyra::platform::SingleInstance::serverNameFor(papyra::converter::TMainFm::kWindowClassName);
    QStringList documents;
    // Stand-ins that still wait go on however the test ends.
    const auto releaseWorkers = qScopeGuard([&documents] {
        for (const QString& document : documents)
            papyra::testing::writeFile(document + ".go", {});
    });
    for (int round = 0; round < kRounds; ++round) {
        const QString source = docs.filePath(QStringLiteral("Dokument %1.pdf").arg(round + 1));
        QVERIFY(papyra::testing::writeFile(source, pdf));
        const QString document = papyra::shared::InsertFileNameSuffix(source, "_OCR");
        documents << document;

        QProcess converter;
        converter.start(kConverter, {source});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(document + ".start"); }, kTimeoutMs));
        const QStringList start = QString::fromLocal8Bit(readFile(document + ".start")).split('\n');
        QCOMPARE(start.size(), 4);
        const pid_t worker = start[0].toInt();
        const QStringList inputs = start.mid(1, 2);
        // Killed the moment its start of the worker is complete, long before
        // a worker could have come up to take its inputs over itself.
        QVERIFY2(waitUntilOwnedBy(inputs, worker, kHandOverMs),
                 qPrintable(QStringLiteral("round %1: the inputs do not carry the worker's id").arg(round + 1)));
        converter.kill();
        QVERIFY(converter.waitForFinished(kTimeoutMs));

        // papyra64 clears away leftovers before its window listens.
        QProcess next;
        next.start(kApp + "/papyra64");
        QVERIFY(QTest::qWaitFor([&] { return papyra::platform::SingleInstance::notifyServer(instance, 200); },
                                kTimeoutMs));
        for (const QString& input : inputs)
            QVERIFY2(QFileInfo::exists(input), qPrintable(QStringLiteral("round %1: %2").arg(round + 1).arg(input)));
        QVERIFY(papyra::testing::writeFile(document + ".go", {}));
        next.kill();
        QVERIFY(next.waitForFinished(kTimeoutMs));
    }

    for (const QString& document : documents) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(document), kTimeoutMs);
        QVERIFY2(readFile(document).startsWith("II*"), qPrintable(document));
    }
    QTRY_COMPARE_WITH_TIMEOUT(QDir(papyra::shared::GetCacheDir()).entryList(QDir::Files | QDir::Hidden), QStringList(),
                              kTimeoutMs);
}

int main(int argc, char** argv)
{
    // A private temporary folder, socket folder and settings store for this
    // run, set before anything reads them; every program started inherits them.
    QTemporaryDir home;
    for (const char* name : {"tmp", "runtime"}) {
        QDir().mkpath(home.filePath(name));
        QFile::setPermissions(home.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("TMPDIR", QFile::encodeName(home.filePath("tmp")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("runtime")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QApplication app(argc, argv);
    WorkerHandOverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WorkerHandOverTest.moc"
