#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/TempFolder.h"

namespace papyra::platform {

namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaiseAnswer = "ok\n";

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    const int fd = static_cast<int>(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// The runtime folder is the user's alone by definition, but only a checked
// one is trusted; without it, the private temporary folder.
QString socketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/')) && TempFolder::isPrivateFolder(runtime, ::getuid()))
        return runtime;
    return TempFolder::path();
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent)
    , m_serverName(serverNameFor(key))
{
}

SingleInstance::SingleInstance(ServerName name, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(name.path))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

// In a folder only the user can reach, so no other user can plant a socket
// under the name and keep the converter from starting. Empty when there is
// no such folder: then there is no single instance either.
QString SingleInstance::serverNameFor(const QString& key)
{
    const QString folder = socketFolder();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + key + QLatin1Char('-') + QString::number(::getuid());
}

bool SingleInstance::notifyRunning(const QString& key, int timeoutMs)
{
    return notifyServer(serverNameFor(key), timeoutMs);
}

bool SingleInstance::notifyServer(const QString& serverName, int timeoutMs)
{
    if (serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // An instance of another user is none of ours, whatever it answers.
    if (!peerIsThisUser(socket))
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
    if (m_serverName.isEmpty())
        return false;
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
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
