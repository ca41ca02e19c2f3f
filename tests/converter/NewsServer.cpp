/*
 * A local HTTPS test server that records each request's bytes and answers it with one preset
 * reply. Each accepted connection gets its own TLS socket and read buffer, and the handler runs
 * once the blank line that closes the HTTP headers has arrived. `respond` and `stayQuiet` set what
 * later connections get, and `requestCount` and `lastRequest` report what came in.
 */
#include "NewsServer.h"

#include <QSslSocket>

NewsServer::NewsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QTcpServer(parent)
    , m_certificate(certificate)
    , m_key(key)
{
}

// Takes effect for every reply built after this call, including replies on connections that are
// already open.
void NewsServer::respond(int status, const QByteArray& body, bool sendLength)
{
    m_status = status;
    m_body = body;
    m_sendLength = sendLength;
}

void NewsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    // The buffer is shared with the lambda so it lives as long as the connection. Data is
    // collected until the header end arrives, and any request body is not awaited. In quiet mode
    // the request is still recorded, but the socket stays open with no reply.
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (!buffer->contains("\r\n\r\n"))
            return;
        m_requests.append(*buffer);
        buffer->clear();
        if (m_quiet)
            return;
        socket->write(response());
        socket->disconnectFromHost();
    });
    // Started after the handlers are connected, so no decrypted data arrives before `readyRead` is
    // handled.
    socket->startServerEncryption();
}

QByteArray NewsServer::response() const
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nConnection: close\r\n";
    // Without a length, the client can only find the body's end when the server closes the
    // connection.
    if (m_sendLength)
        head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    return head + "Content-Type: text/plain\r\n\r\n" + m_body;
}
