#pragma once

#include <QEventLoop>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace papyra::converter {

// The HTTP client of the update check: fetches the news file over HTTPS into
// a local file. Everything runs on the GUI thread; while a transfer runs the
// caller's events go on being handled.
class NewsCheck : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QUrl url{QStringLiteral("https://www.velmora.example/info/papyra.info")};
        // Trusted beside the system's CA store; for a test server only.
        QList<QSslCertificate> extraCaCertificates;
        // Bound for the whole transfer, so a server that never answers cannot
        // keep the check running.
        int timeoutMs = 20000;
    };

    static constexpr qint64 kMaxBodySize = 65536;
    static const QByteArray kUserAgent;

    explicit NewsCheck(QObject* parent = nullptr);
    explicit NewsCheck(Settings settings, QObject* parent = nullptr);
    ~NewsCheck() override;

    const Settings& settings() const { return m_settings; }

    // Downloads the news file and writes it to localFile. Events are
    // processed while waiting. False, with nothing written, on a network or
    // TLS error, an HTTP error status, a body above kMaxBodySize, the time
    // limit, abort(), or when another transfer is still running.
    bool get(const QString& localFile);
    bool isIdle() const { return m_reply == nullptr; }
    // Ends a running transfer at once; get() then returns false.
    void abort();

private:
    QNetworkReply* startRequest();
    bool bodyTooLarge(QNetworkReply* reply) const;
    static bool writeFile(const QString& path, const QByteArray& body);

    Settings m_settings;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QPointer<QEventLoop> m_loop;
    bool m_aborted = false;
};

} // namespace papyra::converter
