#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

// A small HTTPS server on 127.0.0.1 that answers every request with one
// configured response, or never answers at all.
class NewsServer : public QTcpServer {
    Q_OBJECT
public:
    NewsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);

    void respond(int status, const QByteArray& body, bool sendLength = true);
    void stayQuiet() { m_quiet = true; }

    int requestCount() const { return m_requests.size(); }
    QByteArray lastRequest() const { return m_requests.isEmpty() ? QByteArray() : m_requests.last(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray response() const;

    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_status = 200;
    QByteArray m_body;
    bool m_sendLength = true;
    bool m_quiet = false;
    QList<QByteArray> m_requests;
};
