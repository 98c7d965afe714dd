/*
 * Ranks measured routes against each other and the direct path, and provides the coroutines that
 * connect a socket and open a SOCKS5 tunnel through it. The waits share one scheme: test the
 * state, sleep until the socket or the timer signals, then test again. One Deadline can span
 * several steps, as its time runs from its construction and not from each wait. The socket has to
 * be connected before the SOCKS5 exchange begins.
 */
#include "routes/game_routes.h"

#include "measure/latch.h"
#include "measure/network.h"
#include "net/clock.h"

#include <QTcpSocket>

#include <array>

using namespace std::chrono;
using kestrix::detail::Latch;

// Negative when `a` is better. Loss decides first and the lower score only breaks a tie, so a
// route without loss beats a lossy one however good the latter's score is.
int compareRoutes(const Sample &a, const Sample &b)
{
    const double lossA = a.loss();
    const double lossB = b.loss();
    if (lossA != lossB)
        return lossA < lossB ? -1 : 1;
    const double scoreA = a.score();
    const double scoreB = b.score();
    if (scoreA != scoreB)
        return scoreA < scoreB ? -1 : 1;
    return 0;
}

bool qualifies(const Sample &sample)
{
    // At least three probes and two thirds answered, in whole numbers to avoid rounding: 2 of 3
    // passes (6 >= 6), 6 of 10 does not (18 < 20).
    return sample.sent >= 3 && sample.replies() * 3 >= sample.sent * 2;
}

bool directPreferred(const std::optional<Sample> &direct, const std::optional<Sample> &bestRoute)
{
    // A tie goes to the direct path, and so does the lack of any route. Without a qualifying
    // direct sample the answer is false.
    return direct && qualifies(*direct) && (!bestRoute || compareRoutes(*direct, *bestRoute) <= 0);
}

// ---------------------------------------------------------------- waiting on sockets and clocks

Deadline::Deadline(Clock &clock, milliseconds limit) : clockTimer(clock.createTimer(nullptr))
{
    clockTimer->setSingleShot(true);
    // Connected before the start and before any waiter connects. Qt calls slots in the order of
    // connection, so the flag is set by the time a waiter is woken.
    QObject::connect(clockTimer.get(), &ClockTimer::timeout, [flag = over] { *flag = true; });
    clockTimer->start(limit);
}

Deadline::~Deadline() = default;

QCoro::Task<> Deadline::expiry()
{
    while (!passed()) {
        Latch latch;
        const QMetaObject::Connection c =
            QObject::connect(clockTimer.get(), &ClockTimer::timeout, latch.trigger());
        co_await latch.wait();
        // The latch lives for one round only, so its connection must be gone before it is.
        QObject::disconnect(c);
    }
}

namespace {
// Fires `latch` at the next sign of the socket or timeout of the timer; gives the connections to undo.
std::array<QMetaObject::Connection, 4> fireOnEvent(QAbstractSocket *socket, ClockTimer *timer, Latch *latch)
{
    const auto fire = [latch] { latch->fire(); };
    return {
        QObject::connect(socket, &QAbstractSocket::readyRead, fire),
        QObject::connect(socket, &QAbstractSocket::stateChanged, fire),
        QObject::connect(socket, &QAbstractSocket::errorOccurred, fire),
        QObject::connect(timer, &ClockTimer::timeout, fire),
    };
}
} // namespace

QCoro::Task<> socketEvent(QAbstractSocket *socket, Deadline *deadline)
{
    // The timer is single-shot: once it has fired it would not wake this wait, and a silent socket
    // would leave it hanging.
    if (deadline->passed())
        co_return;
    Latch latch;
    const std::array<QMetaObject::Connection, 4> connections =
        fireOnEvent(socket, &deadline->timer(), &latch);
    co_await latch.wait();
    // The handlers point at the local latch and must not outlive it. The return does not tell
    // which signal came, so callers test the socket and the deadline again.
    for (const QMetaObject::Connection &c : connections)
        QObject::disconnect(c);
}

QCoro::Task<bool> connectWithin(QTcpSocket *socket, QString host, quint16 port, Deadline *deadline)
{
    socket->connectToHost(host, port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        // connectToHost leaves the unconnected state at once, so finding it here means the attempt
        // failed. A connection that stands is accepted by the loop condition even if the deadline
        // has just passed.
        if (socket->state() == QAbstractSocket::UnconnectedState || deadline->passed()) {
            socket->abort();
            co_return false;
        }
        co_await socketEvent(socket, deadline);
    }
    co_return true;
}

// ---------------------------------------------------------------- SOCKS5

namespace {
QCoro::Task<quint8> readByte(QTcpSocket *socket, Deadline *deadline)
{
    // Buffered bytes are taken first, so a reply that has arrived is still read after the deadline
    // or after the peer has closed.
    while (socket->bytesAvailable() == 0) {
        if (deadline->passed())
            throw Socks5Error("SOCKS5 reply timed out");
        if (socket->state() != QAbstractSocket::ConnectedState)
            throw Socks5Error("Incomplete SOCKS5 reply");
        co_await socketEvent(socket, deadline);
    }
    char c = 0;
    socket->getChar(&c);
    co_return quint8(c);
}

QByteArray socksAddress(const QString &host)
{
    QByteArray bytes;
    if (const std::optional<QHostAddress> ip = parseIp(host)) {
        if (ip->protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = ip->toIPv4Address();
            bytes.append(char(1));
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.append(char((v4 >> shift) & 0xff));
        } else {
            const Q_IPV6ADDR v6 = ip->toIPv6Address();
            bytes.append(char(4));
            bytes.append(reinterpret_cast<const char *>(v6.c), 16);
        }
        return bytes;
    }
    const QByteArray name = host.toUtf8();
    bytes.append(char(3));
    bytes.append(char(quint8(name.size())));
    bytes.append(name);
    return bytes;
}
} // namespace

QCoro::Task<> negotiateSocks5(QTcpSocket *socket, RouteTarget target, Deadline *deadline)
{
    // Version 5, one method offered, number 0: no authentication. The reply must choose that
    // method.
    socket->write(QByteArray::fromHex("050100"));
    const quint8 version = co_await readByte(socket, deadline);
    const quint8 method = co_await readByte(socket, deadline);
    if (version != 5 || method != 0)
        throw Socks5Error("SOCKS5 authentication rejected");

    QByteArray request = QByteArray::fromHex("050100") + socksAddress(target.host);
    // High byte first: port 27015 is sent as 69 87 in hex.
    request.append(char((target.port >> 8) & 0xff));
    request.append(char(target.port & 0xff));
    socket->write(request);
    quint8 head[3];
    for (quint8 &b : head)
        b = co_await readByte(socket, deadline);
    // Version, result and reserved byte; a result other than 0 is the proxy's refusal.
    if (head[0] != 5 || head[1] != 0 || head[2] != 0)
        throw Socks5Error("SOCKS5 could not connect to destination");

    const quint8 type = co_await readByte(socket, deadline);
    int length = 0;
    if (type == 1)
        length = 4;
    else if (type == 4)
        length = 16;
    else if (type == 3)
        length = co_await readByte(socket, deadline);
    else
        throw Socks5Error("Unknown SOCKS5 address type");
    // The bound address is unused but must be read off, or its bytes would be taken for the
    // destination's first data. For IPv4 that is 4 + 2 = 6 bytes. Reading byte by byte leaves
    // whatever follows in the socket.
    for (int i = 0; i < length + 2; ++i) // the bound address, then its port
        co_await readByte(socket, deadline);
}
