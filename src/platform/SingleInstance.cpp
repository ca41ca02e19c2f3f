#include "platform/SingleInstance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/TempFolder.h"

namespace papyra::platform {

namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaiseAnswer = "ok\n";

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent)
    , m_serverName(serverNameFor(key))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

// In the user's private temporary folder, so no other user can plant a
// socket under the name and keep the converter from starting.
QString SingleInstance::serverNameFor(const QString& key)
{
    return TempFolder::path() + QLatin1Char('/') + key + QLatin1Char('-') + QString::number(::getuid());
}

bool SingleInstance::notifyRunning(const QString& key, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverNameFor(key));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer tells a live instance from a socket that merely accepted.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == kRaiseAnswer;
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    // Qt places a user-only socket by renaming it over the name, which would
    // silently take the name from a live instance: ask first.
    QLocalSocket probe;
    probe.connectToServer(m_serverName);
    if (probe.waitForConnected(500))
        return false;
    // Nobody answers: a crashed instance left the file.
    QLocalServer::removeServer(m_serverName);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() != kRaiseRequest) {
                socket->disconnectFromServer();
                return;
            }
            emit raiseRequested();
            socket->write(kRaiseAnswer);
            socket->flush();
        });
    }
}

} // namespace papyra::platform
