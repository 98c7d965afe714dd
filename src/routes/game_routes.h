#pragma once

#include "measure/sample.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;
class ClockTimer;
class QAbstractSocket;
class QTcpSocket;

enum class RouteTransport { tcp, udp };

// "tcp" or "udp": the engine's network name.
QString transportName(RouteTransport transport);

// A game server to which a route is tested or tunnelled.
struct RouteTarget
{
    QString host; // an IPv6 literal without brackets
    int port = 0;
    RouteTransport transport = RouteTransport::tcp;

    bool operator==(const RouteTarget &) const = default;
};

inline size_t qHash(const RouteTarget &t, size_t seed = 0)
{
    return qHashMulti(seed, t.host, t.port, int(t.transport));
}

class LocalProxy;

// A target from typed texts: a valid host and a decimal port of 1 to 65535, both trimmed; none otherwise.
std::optional<RouteTarget> gameRoute(const QString &host, const QString &port, RouteTransport transport);
// host:port, or [host]:port when the host holds a colon.
QString routeAddress(const QString &host, qint64 port);

// Negative when `a` is the better route, positive when `b` is, 0 when they rank alike: loss first, then
// score.
int compareRoutes(const Sample &a, const Sample &b);
// At least three attempts and at least two answers out of three.
bool qualifies(const Sample &sample);
// The direct path is to be taken: it qualifies and ranks at least as well as the best route, if any.
bool directPreferred(const std::optional<Sample> &direct, const std::optional<Sample> &bestRoute);

struct Socks5Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A time limit on a clock: `passed` once it has run out.
class Deadline
{
public:
    Deadline(Clock &clock, std::chrono::milliseconds limit);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    bool passed() const { return *over; }
    ClockTimer &timer() const { return *clockTimer; }
    // Resumes once the limit has run out.
    QCoro::Task<> expiry();

private:
    std::unique_ptr<ClockTimer> clockTimer;
    std::shared_ptr<bool> over = std::make_shared<bool>(false);
};

// The socket and the deadline of these coroutines are the caller's and must outlive the task.
// Resumes at the next sign of the socket (bytes, a change of state, an error) or when `deadline` passes.
QCoro::Task<> socketEvent(QAbstractSocket *socket, Deadline *deadline);
// Connects `socket` to host:port; false when refused, unreachable, or not connected before `deadline`
// (the socket is then aborted).
QCoro::Task<bool> connectWithin(QTcpSocket *socket, QString host, quint16 port, Deadline *deadline);

// A SOCKS5 CONNECT without authentication to `target` over a connected socket, its reply read a byte at a
// time. Throws Socks5Error.
QCoro::Task<> negotiateSocks5(QTcpSocket *socket, RouteTarget target, Deadline *deadline);
