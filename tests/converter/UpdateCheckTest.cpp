/*
 * Tests the converter's news check against `NewsServer`, a local HTTPS server using a certificate
 * made for this run. `initTestCase` creates two self-signed identities, and only `m_trusted` is
 * given to each form as an extra certificate authority, so `m_untrusted` fails the handshake.
 * `makeForm` stops the start-up timer and replaces the URL opener with a recorder. Each test then
 * calls `acCheckUpdateExecute`, which has finished when it returns, and checks the server's
 * request log, the log list, opened pages and the temporary folder. `main` redirects the temporary
 * and configuration folders and unsets proxy variables before the application exists.
 */
#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "NewsServer.h"
#include "converter/TMainFm.h"
#include "shared/ClientRoutines.h"

using papyra::converter::NewsCheck;
using papyra::converter::TMainFm;

namespace {

// The first log line the tests expect when the offered build is newer.
const QString kNotice = QStringLiteral("Update: Es gibt eine neuere Version von PAPYRA!");
const QByteArray kPage = "https://www.velmora.example/update";

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
};

// A self-signed certificate for 127.0.0.1, made for this run only.
Identity makeIdentity(const QString& folder, const QString& name)
{
    // The key and the certificate are written next to each other in the given folder, under the
    // given base name.
    const QString keyPath = folder + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString certPath = folder + QLatin1Char('/') + name + QStringLiteral(".pem");
    QProcess openssl;
    // The key is unencrypted because of `-nodes`, so it loads without a passphrase. The address is
    // in subjectAltName because TLS matches an IP address there.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    // `qFatal` ends the whole run, since no test can go on without certificates.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        qFatal("openssl failed: %s", openssl.readAllStandardError().constData());
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    // Open results are not checked here. An unreadable file gives a null certificate or key, which
    // `initTestCase` then rejects.
    keyFile.open(QIODevice::ReadOnly);
    certFile.open(QIODevice::ReadOnly);
    return {QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Ec)};
}

QString newsFilePath()
{
    // The path where the check keeps its downloaded file in the temporary folder.
    return papyra::shared::GetTempDir() + QStringLiteral("/papyranews.ini");
}

// The message part of every log line, after "time: ".
QStringList logMessages(const TMainFm& form)
{
    QStringList messages;
    for (int i = 0; i < form.cxListBox->count(); ++i)
        messages.append(form.cxListBox->item(i)->text().section(QStringLiteral(": "), 1));
    return messages;
}

QStringList tempFolderEntries()
{
    // Hidden entries are included, so a partial download starting with a dot would also be seen.
    return QDir(papyra::shared::GetTempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Pads to exactly `size` bytes. A 30-byte body gets a `;` (31 bytes), then 64 − 30 − 2 = 32 `x`
// characters and a newline, giving 64. The padding forms one line that starts with `;`.
QByteArray paddedTo(QByteArray body, qsizetype size)
{
    body += ';';
    body += QByteArray(size - body.size() - 1, 'x');
    body += '\n';
    return body;
}

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newsFile_data();
    void newsFile();
    void refusedConnection();
    void silentServerIsGivenUp();
    void untrustedCertificateShowsNothing();
    void closingWindowAbortsCheck();
    void menuCommandDuringCheckStartsNoSecond();
    void startupTimerMakesWindowTopmost();

private:
    std::unique_ptr<TMainFm> makeForm(const QUrl& url, int timeoutMs = 5000);
    QUrl serverUrl(const NewsServer& server) const;

    QTemporaryDir m_certificates;
    Identity m_trusted;
    Identity m_untrusted;
    QList<QUrl> m_opened;
    // Whether the news file lay in the temporary folder when the page opened.
    bool m_newsFileWhileOpening = false;
};

void UpdateCheckTest::initTestCase()
{
    QVERIFY(m_certificates.isValid());
    m_trusted = makeIdentity(m_certificates.path(), QStringLiteral("trusted"));
    m_untrusted = makeIdentity(m_certificates.path(), QStringLiteral("untrusted"));
    QVERIFY(!m_trusted.certificate.isNull() && !m_trusted.key.isNull());
    QVERIFY(!m_untrusted.certificate.isNull() && !m_untrusted.key.isNull());
}

std::unique_ptr<TMainFm> UpdateCheckTest::makeForm(const QUrl& url, int timeoutMs)
{
    NewsCheck::Settings news;
    news.url = url;
    news.timeoutMs = timeoutMs;
    // Only the trusted identity's certificate is added, so a server using the untrusted one fails
    // verification.
    news.extraCaCertificates = {m_trusted.certificate};
    auto form = std::make_unique<TMainFm>(news);
    // Stops the start-up timer so its action does not fire on its own during a test.
    form->Timer1->stop();
    m_opened.clear();
    // Reset for each form, since the fixture object lives for the whole run.
    m_newsFileWhileOpening = false;
    form->setUrlOpener([this](const QUrl& page) {
        m_opened.append(page);
        // Records at the moment of opening whether the news file still exists.
        m_newsFileWhileOpening = QFile::exists(newsFilePath());
        return true;
    });
    return form;
}

QUrl UpdateCheckTest::serverUrl(const NewsServer& server) const
{
    // `serverPort` is the port chosen by `listen`.
    return QUrl(QStringLiteral("https://127.0.0.1:%1/info/papyra.info").arg(server.serverPort()));
}

void UpdateCheckTest::newsFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("sendLength");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("opened");

    const QString page = QString::fromLatin1(kPage);
    const QByteArray msg = "UpdateMsg=PAPYRA 5.8 ist da, mit neuer Texterkennung\n";
    const QString msgText = QStringLiteral("PAPYRA 5.8 ist da, mit neuer Texterkennung");
    const QByteArray upPage = "UpPage=" + kPage + "\n";

    // Builds up to 5700 show nothing, and 5701 is the first one announced.
    QTest::newRow("build 5700") << 200 << "[NEWS]\nBuild=5700\n" + msg + upPage << true << QStringList() << "";
    QTest::newRow("build 5701") << 200 << "[NEWS]\nBuild=5701\n" + msg + upPage << true
                                << QStringList{kNotice, msgText} << page;
    // Hexadecimal 1645 is 4096 + 1536 + 64 + 5 = 5701, so this row must behave like the 5701 row.
    QTest::newRow("build in hexadecimal") << 200 << "[NEWS]\nBuild=$1645\n" + msg + upPage << true
                                          << QStringList{kNotice, msgText} << page;
    QTest::newRow("build missing") << 200 << "[NEWS]\n" + msg + upPage << true << QStringList() << "";
    QTest::newRow("build not a number") << 200 << "[NEWS]\nBuild=57x1\n" + msg + upPage << true << QStringList() << "";
    // The value is 2^32 + 1. Cut to 32 bits it would become 1, and the row expects it to be
    // rejected instead.
    QTest::newRow("build beyond 32 bits") << 200 << "[NEWS]\nBuild=4294967297\n" + msg + upPage << true
                                          << QStringList() << "";
    QTest::newRow("build in another section") << 200 << "[OTHER]\nBuild=9999\n" + msg + upPage << true
                                              << QStringList() << "";
    // An empty message still produces the notice followed by an empty second line.
    QTest::newRow("empty UpdateMsg") << 200 << "[NEWS]\nBuild=6000\nUpdateMsg=\n" + upPage << true
                                     << QStringList{kNotice, QString()} << page;
    QTest::newRow("empty UpPage") << 200 << "[NEWS]\nBuild=6000\n" + msg + "UpPage=\n" << true
                                  << QStringList{kNotice, msgText} << "";
    // A file address or a plain program path is never opened. The rows show that only http and
    // https pages are.
    QTest::newRow("file UpPage") << 200 << "[NEWS]\nBuild=6000\n" + msg + "UpPage=file:///etc/passwd\n" << true
                                 << QStringList{kNotice, msgText} << "";
    QTest::newRow("program UpPage") << 200 << "[NEWS]\nBuild=6000\n" + msg + "UpPage=/usr/bin/xterm\n" << true
                                    << QStringList{kNotice, msgText} << "";
    QTest::newRow("http UpPage") << 200 << "[NEWS]\nBuild=6000\n" + msg + "UpPage=http://www.velmora.example/u\n"
                                 << true << QStringList{kNotice, msgText} << "http://www.velmora.example/u";
    // Lower-case names, spaces around `=`, quotes, CRLF line ends and the leading bytes must all
    // be accepted. The row has no `UpPage`, so nothing is opened.
    QTest::newRow("Windows file, other case, quotes")
        << 200 << QByteArray("\xEF\xBB\xBF[news]\r\nbuild = 5701\r\nupdatemsg = \"Hallo, Welt\"\r\n") << true
        << QStringList{kNotice, QStringLiteral("Hallo, Welt")} << "";
    // The rows expect exactly 65536 bytes to be accepted and one byte more to be rejected, with or
    // without a Content-Length.
    QTest::newRow("body of 64 KiB") << 200 << paddedTo("[NEWS]\nBuild=5701\n" + msg, 65536) << true
                                    << QStringList{kNotice, msgText} << "";
    QTest::newRow("body over 64 KiB") << 200 << paddedTo("[NEWS]\nBuild=5701\n" + msg, 65537) << true
                                      << QStringList() << "";
    QTest::newRow("body over 64 KiB, no length") << 200 << paddedTo("[NEWS]\nBuild=5701\n" + msg, 200000) << false
                                                 << QStringList() << "";
    // A status other than 200 shows nothing, even with a valid body.
    QTest::newRow("HTTP 404") << 404 << "[NEWS]\nBuild=5701\n" + msg + upPage << true << QStringList() << "";
    QTest::newRow("HTTP 500") << 500 << "[NEWS]\nBuild=5701\n" + msg + upPage << true << QStringList() << "";
}

void UpdateCheckTest::newsFile()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, sendLength);
    QFETCH(QStringList, messages);
    QFETCH(QString, opened);

    NewsServer server(m_trusted.certificate, m_trusted.key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.respond(status, body, sendLength);
    auto form = makeForm(serverUrl(server));
    const QStringList entriesBefore = tempFolderEntries();

    // Runs the whole check before it returns, so the results can be checked right away.
    form->acCheckUpdateExecute();

    QCOMPARE(server.requestCount(), 1);
    QVERIFY(server.lastRequest().startsWith("GET /info/papyra.info HTTP/1.1\r\n"));
    QVERIFY(server.lastRequest().contains("\r\nUser-Agent: PAPYRA 5 News Agent\r\n"));
    QCOMPARE(logMessages(*form), messages);
    QCOMPARE(form->cxListBox->isHidden(), messages.isEmpty());
    QCOMPARE(m_opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    // The news file has to exist while the page opens, but it is gone by the time the check has
    // finished.
    QCOMPARE(m_newsFileWhileOpening, !opened.isEmpty());
    // Neither the news file nor a partial download stays behind.
    QCOMPARE(tempFolderEntries(), entriesBefore);
}

void UpdateCheckTest::refusedConnection()
{
    // Listening and then closing gives a port that is free, so the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // A leftover file from an earlier run is never taken for an answer.
    QFile leftover(newsFilePath());
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("[NEWS]\nBuild=9999\nUpdateMsg=alt\n");
    leftover.close();

    auto form = makeForm(QUrl(QStringLiteral("https://127.0.0.1:%1/info/papyra.info").arg(port)));
    QElapsedTimer elapsed;
    elapsed.start();
    form->acCheckUpdateExecute();
    // The refusal has to be noticed well before the 5000 ms timeout.
    QVERIFY(elapsed.elapsed() < 4000);
    QCOMPARE(form->cxListBox->count(), 0);
    QVERIFY(form->cxListBox->isHidden());
    QVERIFY(m_opened.isEmpty());
    // Removes the leftover file so later tests do not find it.
    QFile::remove(newsFilePath());
}

void UpdateCheckTest::silentServerIsGivenUp()
{
    NewsServer server(m_trusted.certificate, m_trusted.key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.stayQuiet();
    auto form = makeForm(serverUrl(server), 1000);
    QElapsedTimer elapsed;
    elapsed.start();
    form->acCheckUpdateExecute();
    // The check waits out most of its 1000 ms limit, and then gives up well within 5 s.
    QVERIFY(elapsed.elapsed() >= 900);
    QVERIFY(elapsed.elapsed() < 5000);
    // The request did arrive. The server just never answers it.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(form->cxListBox->count(), 0);
    QVERIFY(!QFile::exists(newsFilePath()));
}

void UpdateCheckTest::untrustedCertificateShowsNothing()
{
    NewsServer server(m_untrusted.certificate, m_untrusted.key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.respond(200, "[NEWS]\nBuild=9999\nUpdateMsg=falsch\nUpPage=" + kPage + "\n");
    auto form = makeForm(serverUrl(server));
    form->acCheckUpdateExecute();
    // Verification fails during the handshake, so no request reaches the server.
    QCOMPARE(server.requestCount(), 0);
    QCOMPARE(form->cxListBox->count(), 0);
    QVERIFY(m_opened.isEmpty());
    QVERIFY(!QFile::exists(newsFilePath()));
}

void UpdateCheckTest::closingWindowAbortsCheck()
{
    NewsServer server(m_trusted.certificate, m_trusted.key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.stayQuiet();
    // A 60 s limit shows that the close ends the check, not the timeout.
    auto form = makeForm(serverUrl(server), 60000);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTimer::singleShot(300, form.get(), &QWidget::close);
    QElapsedTimer elapsed;
    elapsed.start();
    form->acCheckUpdateExecute();
    QVERIFY(elapsed.elapsed() < 5000);
    QVERIFY(!form->isVisible());
    QCOMPARE(form->cxListBox->count(), 0);
}

void UpdateCheckTest::menuCommandDuringCheckStartsNoSecond()
{
    NewsServer server(m_trusted.certificate, m_trusted.key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.stayQuiet();
    auto form = makeForm(serverUrl(server), 1500);
    QElapsedTimer nested;
    // Fires while the first check is still waiting, and starts a second call from inside it.
    QTimer::singleShot(300, form.get(), [&form, &nested] {
        nested.start();
        form->acCheckUpdateExecute();
    });
    form->acCheckUpdateExecute();
    // Confirms that the nested call really ran during the first one.
    QVERIFY(nested.isValid());
    // A single request means the nested call did not start another check.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(form->cxListBox->count(), 0);
}

void UpdateCheckTest::startupTimerMakesWindowTopmost()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // The timer is left running here, unlike in `makeForm`, and the check gets a refused port with
    // a 2000 ms limit.
    NewsCheck::Settings news;
    news.url = QUrl(QStringLiteral("https://127.0.0.1:%1/info/papyra.info").arg(port));
    news.timeoutMs = 2000;
    TMainFm form(news);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The hint goes to the window there is: a new native window would be a
    // new one for everything that holds the old.
    const WId window = form.winId();
    // Allows for the 1500 ms timer plus the quick refusal.
    QTRY_VERIFY_WITH_TIMEOUT(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), 8000);
    QVERIFY(form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The native window id must be unchanged after the flag change.
    QCOMPARE(form.winId(), window);
    // The timer is single-shot, so it is inactive once it has fired.
    QVERIFY(!form.Timer1->isActive());
    QVERIFY(form.isVisible());
    QCOMPARE(form.cxListBox->count(), 0);
}

int main(int argc, char* argv[])
{
    // The news file and the single-instance socket go to a folder of this run;
    // the local server is reached directly, never through a proxy.
    QTemporaryDir tempDir;
    // Set before `QApplication` and before any form exists, so every path derived from them
    // already points into this run's folders.
    qputenv("TMPDIR", tempDir.path().toLocal8Bit());
    QTemporaryDir configDir;
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    // Both spellings of each variable are removed, since either could send the local requests
    // through a proxy.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QApplication application(argc, argv);
    UpdateCheckTest test;
    // Runs the slots in declaration order, after `initTestCase`.
    return QTest::qExec(&test, argc, argv);
}

#include "UpdateCheckTest.moc"
