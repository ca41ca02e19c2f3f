#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace papyra::platform {

// One program instance per user and desktop, found through a local socket
// named after the main window's class. The first instance listens; a later
// start asks it to raise its window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // key: the window class name; the user id is added so that two users
    // never meet.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    // At a socket given by its full name.
    struct ServerName {
        QString path;
    };
    explicit SingleInstance(ServerName name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening; a socket file left by a crashed instance is removed.
    // False when a live instance holds the name or the socket cannot be
    // created. The socket lies in $XDG_RUNTIME_DIR when that is private, else
    // in the user's private temporary folder; only peers of this user count.
    bool listen();
    bool isListening() const;
    QString serverName() const { return m_serverName; }

    // Asks a running instance to raise its window. True when one answered.
    // Needs no application object and no event loop.
    static bool notifyRunning(const QString& key, int timeoutMs = 2000);
    // The same for a socket given by its full name.
    static bool notifyServer(const QString& serverName, int timeoutMs = 2000);
    static QString serverNameFor(const QString& key);

signals:
    void raiseRequested();

private:
    void acceptConnections();

    QString m_serverName;
    QLocalServer* m_server = nullptr;
};

} // namespace papyra::platform
