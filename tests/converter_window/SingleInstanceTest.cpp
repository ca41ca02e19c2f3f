/*
 * Tests the per-user single-instance channel: an in-process listener receives raise requests, a
 * plain file left at the socket name is taken over, a live listener keeps its name, and real
 * converter processes defer to a running one. notifyRunning blocks, so in-process cases call it on
 * a second thread while this thread serves the listener through QTest::qWait. Cross-process cases
 * poll from this thread, because the converter process serves its own events. The in-process cases
 * share one key and so one socket name.
 */
#include "SingleInstanceTest.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "converter/TMainFm.h"
#include "platform/SingleInstance.h"

using papyra::platform::SingleInstance;

namespace {

// Shared by the in-process cases; the server name derived from it ends in the user id, as
// raiseRequestReachesListener checks.
const QString kKey = QStringLiteral("SingleInstanceTest");

// notifyRunning blocks, so it runs on a thread of its own while this one
// serves the listener's events.
bool notifyWhileServing(const QString& key)
{
    // Atomic because the client thread writes both flags while this thread reads them.
    std::atomic<bool> done = false;
    std::atomic<bool> answered = false;
    // Captures locals by reference, which holds only because join runs before the function
    // returns.
    std::thread client([&] {
        answered = SingleInstance::notifyRunning(key, 5000);
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    // Pumps events for at most 10 s; the client's own 5 s timeout normally sets done well before
    // that.
    while (!done && waited.elapsed() < 10000)
        QTest::qWait(10);
    // Needed even if the 10 s deadline passed: join then waits for notifyRunning to give up on its
    // own.
    client.join();
    return answered.load();
}

// Retries one-second raise requests with 100 ms pauses for up to 20 s, and gives up early with
// false once the process is no longer running, so a crashed converter fails fast.
bool waitUntilAnswering(const QString& key, QProcess& process)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000 && process.state() == QProcess::Running) {
        if (SingleInstance::notifyRunning(key, 1000))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QString converterPath()
{
    // The path is built by string-literal concatenation with the build's app folder.
    return QStringLiteral(PAPYRA_APP_DIR "/papyra64");
}

} // namespace

// With nobody listening, a call with the default timeout must return false within one second.
void SingleInstanceTest::noInstanceMeansNoAnswer()
{
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!SingleInstance::notifyRunning(QStringLiteral("NobodyListensHere")));
    QVERIFY(waited.elapsed() < 1000);
}

void SingleInstanceTest::raiseRequestReachesListener()
{
    SingleInstance instance(kKey);
    QVERIFY(instance.listen());
    // Spy is attached after listen and before the request, so a count of exactly 1 means one
    // request led to one signal.
    QSignalSpy raised(&instance, &SingleInstance::raiseRequested);
    QVERIFY(notifyWhileServing(kKey));
    QCOMPARE(raised.count(), 1);
    // The name is per user.
    QVERIFY(instance.serverName().endsWith(QStringLiteral("-%1").arg(::getuid())));
}

// A plain file sits at the server name; listen must still succeed and then answer.
void SingleInstanceTest::staleSocketFileIsReplaced()
{
    // What a crashed instance leaves: the name exists, nobody answers.
    QFile stale(SingleInstance::serverNameFor(kKey));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance instance(kKey);
    QVERIFY(instance.listen());
    QVERIFY(notifyWhileServing(kKey));
}

void SingleInstanceTest::liveInstanceKeepsItsName()
{
    SingleInstance first(kKey);
    QVERIFY(first.listen());
    SingleInstance second(kKey);
    // While the first listener is alive, a second listen on the same key fails, and the request
    // still reaches only the first.
    QVERIFY(!second.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QVERIFY(notifyWhileServing(kKey));
    QCOMPARE(raised.count(), 1);
}

// Uses real papyra64 processes: a second start with a file argument must exit 0 normally and leave
// the first running.
void SingleInstanceTest::secondProgramEndsAndFirstStays()
{
    const QString key = papyra::converter::TMainFm::kWindowClassName;
    QProcess first;
    first.setProgram(converterPath());
    first.start();
    QVERIFY(first.waitForStarted());
    QVERIFY2(waitUntilAnswering(key, first), "the first converter never answered a raise request");

    QProcess second;
    second.setProgram(converterPath());
    second.setArguments({QStringLiteral("/tmp/ignored.pdf")});
    second.start();
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // A killed converter leaves its socket file behind; the next one takes
    // the name over.
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    // The socket file outlives the killed process, so the third converter has to answer despite
    // it.
    QVERIFY(QFile::exists(SingleInstance::serverNameFor(key)));
    QProcess third;
    third.setProgram(converterPath());
    third.start();
    QVERIFY(third.waitForStarted());
    QVERIFY(waitUntilAnswering(key, third));
    third.kill();
    // Not verified: the test is already decided and this only reaps the process.
    third.waitForFinished(5000);
}
