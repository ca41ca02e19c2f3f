// The other end of a single-instance socket, run by the tests under another
// user. "notify NAME": asks the instance at NAME to raise its window; exit 0
// when it answered. "answer NAME": an impostor that listens at NAME and
// answers every request; prints "listening" once it does.

#include <cstdio>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/SingleInstance.h"

namespace {

int answerEveryone(const QString& name)
{
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    QLocalServer::removeServer(name);
    if (!server.listen(name))
        return 2;
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("ok\n");
                socket->flush();
            });
        }
    });
    std::puts("listening");
    std::fflush(stdout);
    QTimer::singleShot(30000, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    if (arguments[1] == u"notify")
        return papyra::platform::SingleInstance::notifyServer(arguments[2], 5000) ? 0 : 1;
    if (arguments[1] == u"answer")
        return answerEveryone(arguments[2]);
    return 2;
}
