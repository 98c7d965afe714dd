/*
 * Accepts loopback connections, gathers each request head and answers it, until one browser return
 * settles the result. The server's newConnection leads to accept(), readyRead to read(), and a
 * finished head to answer(), which may emit completed(). Timeouts, disconnects, oversized heads
 * and close() end in drop(), which takes the entry out of sockets and frees it.
 */
#include "account/steam_listener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

struct SteamReturnListener::Connection
{
    QTcpSocket *socket = nullptr;
    ClockTimer *timer = nullptr;
    QByteArray head;
    bool answered = false;
};

namespace {
// `extra` must be empty or whole header lines that each end in "\r\n", since Content-Length
// follows it directly. The length counts bytes of the encoded body, not characters.
QByteArray response(const char *status, const QByteArray &extra, const QByteArray &body)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\n" + extra +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
} // namespace

SteamReturnListener::SteamReturnListener(Clock &timeSource, QObject *parent)
    : QObject(parent), clock(timeSource), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &SteamReturnListener::accept);
}

SteamReturnListener::~SteamReturnListener()
{
    // The Connection structs are plain heap objects without a QObject parent, so they are freed
    // here through drop().
    close();
}

quint16 SteamReturnListener::listen()
{
    if (!server->listen(QHostAddress::LocalHost, 0))
        return 0;
    return server->serverPort();
}

quint16 SteamReturnListener::port() const
{
    return server->serverPort();
}

bool SteamReturnListener::isListening() const
{
    return server->isListening();
}

void SteamReturnListener::close()
{
    server->close();
    // drop() erases the entry it is given, so the list shrinks on each pass and the loop ends.
    while (!sockets.isEmpty())
        drop(sockets.first()->socket);
}

void SteamReturnListener::accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Making room before the append keeps the list at the limit: with 16 open, the oldest goes
        // and the new one is the 16th again.
        if (sockets.size() >= limits.connections)
            drop(sockets.first()->socket);
        auto *c = new Connection{socket, clock.createTimer(socket), {}, false};
        sockets.append(c);
        c->timer->setSingleShot(true);
        connect(c->timer, &ClockTimer::timeout, this, [this, socket] { drop(socket); });
        // Neither read() nor answer() stops this timer, so it also ends an answered connection
        // that lingers.
        c->timer->start(limits.headTime);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // Bytes that came before readyRead was connected would not be announced again, so they are
        // read now.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SteamReturnListener::read(QTcpSocket *socket)
{
    const auto it = std::find_if(sockets.begin(), sockets.end(),
                                 [socket](const Connection *c) { return c->socket == socket; });
    if (it == sockets.end())
        return;
    Connection *c = *it;
    if (c->answered) {
        socket->readAll(); // one request per connection; the rest is not kept
        return;
    }
    // Reads at most one byte past the cap: with 8000 of 8192 bytes held, up to 193 more. A size of
    // 8193 without a blank line then proves the head too long.
    c->head += socket->read(limits.headCap + 1 - c->head.size());
    qsizetype end = c->head.indexOf("\r\n\r\n");
    if (end < 0)
        end = c->head.indexOf("\n\n");
    if (end < 0) {
        if (c->head.size() > limits.headCap)
            drop(socket);
        return;
    }
    const QByteArray head = c->head.left(end);
    c->head.clear();
    c->answered = true;
    answer(socket, head); // may drop the connection
}

void SteamReturnListener::answer(QTcpSocket *socket, const QByteArray &head)
{
    const std::optional<SteamReturn> given = steamReturnOfHead(head);
    if (!given) {
        socket->write(response("404 Not Found", {}, {}));
        socket->disconnectFromHost();
        return;
    }
    socket->write(response("200 OK",
                           "Content-Type: text/html; charset=utf-8\r\ncache-control: no-store\r\n"
                           "Referrer-Policy: no-referrer\r\n",
                           steamReturnPage()));
    socket->flush(); // the page is on its way even when the listener closes right after
    // This may emit disconnected at once and run drop(), so the socket is not used below.
    socket->disconnectFromHost();
    if (complete)
        return;
    if (validSteamReturn(*given)) {
        value = *given;
    } else if (given->status != QStringLiteral("error")) {
        return; // a malformed or forged return: the wait goes on
    }
    // Set before the signal, because a handler may read isComplete() and result() or close the
    // listener at once.
    complete = true;
    Q_EMIT completed();
}

void SteamReturnListener::drop(QTcpSocket *socket)
{
    const auto it = std::find_if(sockets.begin(), sockets.end(),
                                 [socket](const Connection *c) { return c->socket == socket; });
    if (it == sockets.end())
        return;
    Connection *c = *it;
    sockets.erase(it);
    // Cuts the signals to this listener first, so that abort() does not call drop() again through
    // disconnected.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater(); // its timer goes with it
    delete c;
}
