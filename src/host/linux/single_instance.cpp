#include "host/linux/single_instance.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr char showRequest[] = "show\n";
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), name(std::move(serverName))
{
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains('\n'))
                    emit showRequested();
            });
        }
    });
}

QString SingleInstance::defaultName()
{
    // The user's runtime folder: one copy per user session.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/FerrowinKestrix.Window";
}

bool SingleInstance::claim()
{
    QLocalSocket running;
    running.connectToServer(name);
    // A local connect is settled at once: connected, or refused when nobody listens.
    if (running.waitForConnected(2000)) {
        running.write(showRequest);
        running.waitForBytesWritten(2000);
        running.disconnectFromServer();
        return false;
    }
    QLocalServer::removeServer(name); // left by a copy that crashed
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(name);
    return true;
}
