#include "host/linux/single_instance.h"

#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr char showRequest[] = "show\n";

// An exclusive lock on a file, held for the life of the object; a file that cannot be opened
// gives no lock, and the caller goes on without one.
class FileLock
{
public:
    explicit FileLock(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd;
};
} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), name(std::move(serverName))
{
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server.nextPendingConnection()) {
            const auto read = [this, peer] {
                if (peer->canReadLine() && peer->readAll().contains('\n'))
                    emit showRequested();
            };
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, read);
            read(); // what arrived before the connection was taken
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
    // Held until this copy listens or has handed over: a later copy finds a listening first copy.
    const FileLock lock(name + ".lock");
    QLocalSocket running;
    running.connectToServer(name);
    // A local connect is settled at once: connected, or refused when nobody listens.
    if (running.waitForConnected(2000)) {
        running.write(showRequest);
        running.waitForBytesWritten(2000);
        running.disconnectFromServer();
        return false;
    }
    if (beforeListening)
        beforeListening();
    QLocalServer::removeServer(name); // left by a copy that crashed
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(name);
    return true;
}
