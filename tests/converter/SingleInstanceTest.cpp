/*
 * Tests for `SingleInstance`, the per-user local socket through which a second program asks a
 * running one to come to the front. The in-process tests make a listener, then send a raise
 * request from a helper thread while this thread keeps the event loop going, because
 * `notifyRunning` blocks. Other tests start the real converter several times, check where the
 * socket name is placed under `XDG_RUNTIME_DIR` and `TMPDIR`, and, when run as root, run a peer
 * program under another user id through `setpriv`. They check that such a peer is neither served
 * nor believed.
 */
#include "SingleInstanceTest.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "converter/TMainFm.h"
#include "platform/SingleInstance.h"

using papyra::platform::SingleInstance;

namespace {

// One key is shared by the in-process tests. Each listener is destroyed at the end of its test, so
// the name is free again for the next one.
const QString kKey = QStringLiteral("SingleInstanceTest");

// notifyRunning blocks, so it runs on a thread of its own while this one
// serves the listener's events.
bool notifyWhileServing(const QString& key)
{
    // These are atomic because the client thread writes them and this thread reads them.
    std::atomic<bool> done = false;
    std::atomic<bool> answered = false;
    std::thread client([&] {
        answered = SingleInstance::notifyRunning(key, 5000);
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    // `qWait` handles events, which lets the listener accept the connection and answer. The 10 s
    // limit is twice the client's 5000 ms timeout, and `join` below waits for the thread either
    // way.
    while (!done && waited.elapsed() < 10000)
        QTest::qWait(10);
    client.join();
    return answered.load();
}

bool waitUntilAnswering(const QString& key, QProcess& process)
{
    QElapsedTimer waited;
    waited.start();
    // Polls until the started program accepts a raise request. It stops early if the program
    // exits. Each attempt may take up to 1000 ms, followed by a 100 ms pause, within 20 s in all.
    while (waited.elapsed() < 20000 && process.state() == QProcess::Running) {
        if (SingleInstance::notifyRunning(key, 1000))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QString converterPath()
{
    // `PAPYRA_APP_DIR` is a string macro given at build time, and it is joined to the file name by
    // literal concatenation.
    return QStringLiteral(PAPYRA_APP_DIR "/papyra64");
}

// The user id these tests treat as nobody's. The `setpriv` arguments below repeat it as text, and
// a socket file's owner is compared against it.
constexpr uid_t kNobody = 65534;

// The test's peer program, run as the user nobody.
QProcess* startPeerAsNobody(const QStringList& arguments, QObject* parent)
{
    auto* peer = new QProcess(parent);
    // `setpriv` sets the real and effective user and group ids and drops supplementary groups
    // before it runs the peer. The peer's own arguments follow its path. The caller's `parent`
    // owns the process.
    peer->start(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(INSTANCE_PEER)} + arguments);
    return peer;
}

// Keeps this thread's events going (a listener needs them) until process ends.
int exitCodeWhileServing(QProcess& process)
{
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 20000)
        QTest::qWait(20);
    // A timeout or a crash gives -1, so it cannot be mistaken for the peer's own 0 (served) or 1
    // (refused).
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A folder the user nobody may reach, with a socket name in it. Directly in
// /tmp: the test's own temporary folder is closed to others.
QString folderOpenToNobody(QTemporaryDir& dir, mode_t mode)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), mode);
    // Only the folder's mode is changed, and nothing is created at the returned name. 0711 lets
    // other users pass through the folder without listing it, and 0777 also lets them create the
    // socket there.
    return dir.filePath(QStringLiteral("instance"));
}

} // namespace

void SingleInstanceTest::noInstanceMeansNoAnswer()
{
    QElapsedTimer waited;
    waited.start();
    // With nothing listening, the answer must be a quick false within 1 s, not the end of a
    // timeout.
    QVERIFY(!SingleInstance::notifyRunning(QStringLiteral("NobodyListensHere")));
    QVERIFY(waited.elapsed() < 1000);
}

void SingleInstanceTest::raiseRequestReachesListener()
{
    SingleInstance instance(kKey);
    QVERIFY(instance.listen());
    QSignalSpy raised(&instance, &SingleInstance::raiseRequested);
    // Exactly one signal shows that the request reached this listener once.
    QVERIFY(notifyWhileServing(kKey));
    QCOMPARE(raised.count(), 1);
    // The name is per user.
    QVERIFY(instance.serverName().endsWith(QStringLiteral("-%1").arg(::getuid())));
}

void SingleInstanceTest::staleSocketFileIsReplaced()
{
    // What a crashed instance leaves: the name exists, nobody answers.
    QFile stale(SingleInstance::serverNameFor(kKey));
    // An empty regular file stands in for the leftover name. `listen` below must replace it and
    // still serve requests.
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
    // The name belongs to a live listener, so the second instance may not take it. The first one
    // still gets the single raise request.
    QVERIFY(!second.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QVERIFY(notifyWhileServing(kKey));
    QCOMPARE(raised.count(), 1);
}

void SingleInstanceTest::secondProgramEndsAndFirstStays()
{
    // The real converter listens under its window class name, so this key reaches it.
    const QString key = papyra::converter::TMainFm::kWindowClassName;
    QProcess first;
    first.setProgram(converterPath());
    first.start();
    QVERIFY(first.waitForStarted());
    QVERIFY2(waitUntilAnswering(key, first), "the first converter never answered a raise request");

    QProcess second;
    second.setProgram(converterPath());
    // Given a file, the second converter must pass it on and exit with code 0, while the first
    // keeps running.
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
    // The socket file is still there after the kill, so the third converter has to take over a
    // stale name.
    QVERIFY(QFile::exists(SingleInstance::serverNameFor(key)));
    QProcess third;
    third.setProgram(converterPath());
    third.start();
    QVERIFY(third.waitForStarted());
    QVERIFY(waitUntilAnswering(key, third));
    third.kill();
    third.waitForFinished(5000);
}

void SingleInstanceTest::socketLiesWhereOnlyTheUserReaches()
{
    // The saved values are put back before any comparison, because a failing `QCOMPARE` returns at
    // once and would otherwise leave the environment changed.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    QTemporaryDir runtime;
    QTemporaryDir shared;
    ::chmod(QFile::encodeName(shared.path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(shared.path()));

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // While the runtime folder still has the mode it was created with, the name is placed inside
    // it.
    const QString inRuntime = SingleInstance::serverNameFor(kKey);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
    // Once the runtime folder is readable by others, the name falls back to a `papyra-<uid>`
    // folder under `TMPDIR`.
    const QString inPrivate = SingleInstance::serverNameFor(kKey);

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TMPDIR", oldTmp);
    QCOMPARE(QFileInfo(inRuntime).absolutePath(), runtime.path());
    QCOMPARE(QFileInfo(inPrivate).absolutePath(), shared.path() + QStringLiteral("/papyra-%1").arg(::getuid()));
}

void SingleInstanceTest::peerOfAnotherUserIsNotServed()
{
    // Only root can start the other end under another user id.
    if (::geteuid() != 0)
        QSKIP("needs root to run the other end as another user");
    QTemporaryDir dir(QStringLiteral("/tmp/papyra-peer-XXXXXX"));
    const QString name = folderOpenToNobody(dir, 0711);
    SingleInstance instance(SingleInstance::ServerName{name});
    QVERIFY(instance.listen());
    ::chmod(QFile::encodeName(name).constData(), 0666);
    QSignalSpy raised(&instance, &SingleInstance::raiseRequested);

    // The same request from this user is served: the way is open.
    QProcess own;
    own.start(QStringLiteral(INSTANCE_PEER), {"notify", name});
    QCOMPARE(exitCodeWhileServing(own), 0);
    QCOMPARE(raised.count(), 1);

    QProcess* other = startPeerAsNobody({"notify", name}, this);
    // Exit code 1 means the peer was not served, and the signal count stays at the one from this
    // user's request.
    QCOMPARE(exitCodeWhileServing(*other), 1);
    QCOMPARE(raised.count(), 1);
}

void SingleInstanceTest::answerOfAnotherUserIsNotTrusted()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the other end as another user");
    QTemporaryDir dir(QStringLiteral("/tmp/papyra-peer-XXXXXX"));
    const QString name = folderOpenToNobody(dir, 0777);
    // The impostor, running as nobody, listens at the name itself. This is possible because the
    // folder is 0777.
    QProcess* impostor = startPeerAsNobody({"answer", name}, this);
    QVERIFY(impostor->waitForReadyRead(10000));
    QCOMPARE(impostor->readLine().trimmed(), QByteArray("listening"));
    struct stat socket {};
    // Checks that the socket at the name really belongs to the other user before asking it.
    QVERIFY(::stat(QFile::encodeName(name).constData(), &socket) == 0 && socket.st_uid == kNobody);

    // Reached and answered, yet not this user's: the converter must start.
    QVERIFY(!SingleInstance::notifyServer(name, 3000));

    // The impostor has no end of its own, so it is killed and waited for.
    impostor->kill();
    impostor->waitForFinished(5000);
}
