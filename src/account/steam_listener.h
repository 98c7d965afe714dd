#pragma once

#include "net/clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;

// What the browser hands back on the return address.
struct SteamReturn
{
    QList<QPair<QString, QString>> query; // every parameter, in order, decoded
    QString status;                       // the first "status"
    QString code;                         // the first "code"
};

// The return address "/steam?status=…&code=…" read from a request target; none when the path is not
// exactly "/steam".
std::optional<SteamReturn> steamReturnOf(const QByteArray &target);
// The return carried by a request head: its first line must be "GET <target> <version>".
std::optional<SteamReturn> steamReturnOfHead(const QByteArray &head);
// "ok" or "pending" with a code of 48 lower-case hexadecimal digits.
bool validSteamReturn(const SteamReturn &value);

// The page every return gets, whatever it carried.
QByteArray steamReturnPage();

// A one-time HTTP listener on 127.0.0.1 for the browser's return. Any local process may reach it, so
// every connection is bounded: the head of a request is capped, a connection that has not sent its
// head in time is dropped, and past the connection limit the oldest is dropped for the newest.
// Completes once: with the first valid return, or with none at the first "error" return.
class SteamReturnListener : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qsizetype headCap = 8192;
        int connections = 16;
        std::chrono::milliseconds headTime{10000};
    };

    explicit SteamReturnListener(Clock &clock, QObject *parent = nullptr);
    ~SteamReturnListener() override;

    Limits limits;

    // Listens on a port the system chooses; 0 when that failed.
    quint16 listen();
    quint16 port() const;
    bool isListening() const;
    // Stops listening and drops every open connection.
    void close();
    int openConnections() const { return int(sockets.size()); }

    bool isComplete() const { return complete; }
    // After completion: the valid return, or none for an "error" return.
    const std::optional<SteamReturn> &result() const { return value; }

Q_SIGNALS:
    void completed();

private:
    struct Connection;
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &head);
    void drop(QTcpSocket *socket);

    Clock &clock;
    QTcpServer *server;
    QList<Connection *> sockets; // oldest first
    bool complete = false;
    std::optional<SteamReturn> value;
};
