#include "routes/route_probe.h"

#include "measure/network.h"
#include "net/clock.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>

using namespace std::chrono;

namespace {
const auto attemptLimit = seconds(3);
// An engine reports a target that refused its route's server only after it has waited for a first payload
// (up to 0.5 s), the server has retried its connection (about 1 s) and the engine has given the ended
// reply one more second: a held connection that outlives the first answer by this much was kept.
const auto holdBeyondAnswer = seconds(3);

void appendNumber(QByteArray &bytes, quint32 value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A length-prefixed block: `size` bytes of length, then the data.
QByteArray block(const QByteArray &data, int size)
{
    QByteArray bytes;
    appendNumber(bytes, quint32(data.size()), size);
    return bytes + data;
}

QByteArray extension(quint32 type, const QByteArray &data)
{
    QByteArray bytes;
    appendNumber(bytes, type, 2);
    return bytes + block(data, 2);
}

QByteArray numbers(std::initializer_list<quint32> values)
{
    QByteArray bytes;
    for (const quint32 v : values)
        appendNumber(bytes, v, 2);
    return bytes;
}

double elapsedMs(const QElapsedTimer &stopwatch)
{
    return double(stopwatch.nsecsElapsed()) / 1e6;
}

// Opens `socket` to host:port, directly or through the engine's SOCKS5 port; false on any failure.
QCoro::Task<bool>
reach(QTcpSocket *socket, QString host, int port, std::optional<int> socksPort, Deadline *limit)
{
    socket->setProxy(QNetworkProxy::NoProxy);
    // (GCC 12 destroys a by-value argument twice when its co_await stands in a condition or the argument is
    // a braced temporary: results and arguments are named first.)
    if (!socksPort)
        co_return co_await connectWithin(socket, host, quint16(port), limit);
    const bool connected =
        co_await connectWithin(socket, QStringLiteral("127.0.0.1"), quint16(*socksPort), limit);
    if (!connected)
        co_return false;
    const RouteTarget destination{host, port, RouteTransport::tcp};
    try {
        co_await negotiateSocks5(socket, destination, limit);
    } catch (const Socks5Error &) {
        co_return false;
    }
    co_return true;
}

// True once the peer's first bytes are here; false when the connection ends or the limit passes first.
QCoro::Task<bool> firstBytes(QTcpSocket *socket, Deadline *limit)
{
    while (socket->bytesAvailable() == 0) {
        if (limit->passed() || socket->state() != QAbstractSocket::ConnectedState)
            co_return false;
        co_await socketEvent(socket, limit);
    }
    co_return true;
}

// A ClientHello to host:port and the time to the first byte of its answer.
QCoro::Task<std::optional<double>>
helloRoundTrip(QString host, int port, std::optional<int> socksPort, milliseconds limit, Clock *clock)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    QTcpSocket socket;
    Deadline deadline(*clock, limit);
    std::optional<double> answered;
    const bool reached = co_await reach(&socket, host, port, socksPort, &deadline);
    if (reached) {
        socket.write(tlsClientHello(host));
        const bool answer = co_await firstBytes(&socket, &deadline);
        if (answer)
            answered = elapsedMs(stopwatch);
    }
    socket.abort();
    co_return answered;
}

// What a held connection receives is dropped.
bool stillOpen(QTcpSocket &socket)
{
    socket.readAll();
    return socket.state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<bool> keptUntil(QTcpSocket *socket, Deadline *end)
{
    while (stillOpen(*socket) && !end->passed())
        co_await socketEvent(socket, end);
    co_return stillOpen(*socket);
}

// `attempts` attempts against the probe's target, each within `limit`, all within `within` when given.
QCoro::Task<QList<double>> measure(RouteProbe probe,
                                   std::optional<int> socksPort,
                                   int attempts,
                                   milliseconds limit,
                                   std::optional<milliseconds> within,
                                   Clock *clock)
{
    const milliseconds began = clock->monotonic();
    const auto budget = [&] {
        if (!within)
            return limit;
        return std::clamp(*within - (clock->monotonic() - began), milliseconds(0), limit);
    };
    const RouteTarget target = probe.target;
    const ReferencePoint reference = probe.reference;
    QList<double> values;

    if (probe.proof.value_or(targetProof(target)) == TargetProof::tlsAnswer) {
        for (int i = 0; i < attempts; ++i) {
            const std::optional<double> t =
                co_await helloRoundTrip(target.host, target.port, socksPort, budget(), clock);
            if (t)
                values.append(*t);
        }
        co_return values;
    }

    if (!socksPort) {
        // Directly, the game server's own answer to the connection shows it is there.
        for (int i = 0; i < attempts; ++i) {
            bool open = false;
            {
                QTcpSocket game;
                Deadline deadline(*clock, budget());
                open = co_await reach(&game, target.host, target.port, std::nullopt, &deadline);
                game.abort();
            }
            if (!open)
                continue;
            const std::optional<double> t =
                co_await helloRoundTrip(reference.host, reference.port, std::nullopt, budget(), clock);
            if (t)
                values.append(*t);
        }
        co_return values;
    }

    // The engine confirms any connection at once: only its staying open says the target took it.
    QTcpSocket held;
    bool opened = false;
    {
        Deadline deadline(*clock, budget());
        opened = co_await reach(&held, target.host, target.port, socksPort, &deadline);
    }
    const milliseconds heldSince = clock->monotonic();
    for (int i = 0; opened && i < attempts && stillOpen(held); ++i) {
        const std::optional<double> t =
            co_await helloRoundTrip(reference.host, reference.port, socksPort, budget(), clock);
        if (t)
            values.append(*t);
    }
    if (!values.isEmpty()) {
        const milliseconds firstAnswer(qint64(std::ceil(values.first())));
        const milliseconds wanted = holdBeyondAnswer + firstAnswer - (clock->monotonic() - heldSince);
        const milliseconds left = within ? *within - (clock->monotonic() - began) : wanted;
        Deadline end(*clock, std::max(milliseconds(0), std::min(wanted, left)));
        const bool kept = co_await keptUntil(&held, &end);
        if (!kept)
            values = QList<double>();
    }
    held.abort();
    co_return values;
}
} // namespace

TargetProof targetProof(const RouteTarget &target)
{
    return target.port == 443 ? TargetProof::tlsAnswer : TargetProof::heldOpen;
}

QByteArray tlsClientHello(const QString &host)
{
    QByteArray hello = numbers({0x0303}) + randomBytes(32);
    hello += block(randomBytes(32), 1); // a session id, as clients send for middleboxes
    hello += block(numbers({0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0xc013,
                            0xc014, 0x009c, 0x009d, 0x002f, 0x0035}),
                   2);
    hello += QByteArray::fromHex("0100"); // no compression

    QByteArray extensions;
    const QByteArray name = parseIp(host) ? QByteArray() : QUrl::toAce(host);
    if (!name.isEmpty())
        extensions += extension(0x0000, block(QByteArray(1, '\0') + block(name, 2), 2));
    extensions += extension(0x000a, block(numbers({0x001d, 0x0017, 0x0018}), 2));
    extensions += extension(0x000b, block(QByteArray(1, '\0'), 1));
    extensions += extension(
        0x000d, block(numbers({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201}), 2));
    extensions += extension(0x002b, block(numbers({0x0304, 0x0303}), 1));
    extensions += extension(0x002d, block(QByteArray(1, '\1'), 1));
    extensions += extension(0x0033, block(numbers({0x001d}) + block(randomBytes(32), 2), 2));
    hello += block(extensions, 2);

    const QByteArray handshake = QByteArray(1, '\1') + block(hello, 3);
    return QByteArray(1, '\x16') + numbers({0x0301}) + block(handshake, 2);
}

QCoro::Task<std::optional<double>>
attemptRoute(RouteProbe probe, std::optional<int> socksPort, milliseconds limit, Clock *clock)
{
    if (probe.target.transport == RouteTransport::udp)
        co_return std::nullopt;
    const QList<double> values = co_await measure(probe, socksPort, 1, limit, limit, clock);
    co_return values.isEmpty() ? std::nullopt : std::optional<double>(values.first());
}

QCoro::Task<Sample> probeTcpRoute(RouteProbe probe, std::optional<int> socksPort, Clock *clock)
{
    if (probe.target.transport == RouteTransport::udp)
        co_return Sample();
    const QList<double> values = co_await measure(probe, socksPort, 3, attemptLimit, std::nullopt, clock);
    co_return Sample(values, 3);
}

QCoro::Task<Sample>
quickProbeTcpRoute(RouteProbe probe, std::optional<int> socksPort, milliseconds within, Clock *clock)
{
    if (probe.target.transport == RouteTransport::udp)
        co_return Sample();
    const QList<double> values = co_await measure(probe, socksPort, 3, within, within, clock);
    co_return Sample(values, 3);
}
