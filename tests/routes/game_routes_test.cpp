// Targets, ranking, the SOCKS5 exchange against a scripted peer, and the parts of a route attempt.
#include "core/service_client.h"
#include "measure/network.h"
#include "net/clock.h"
#include "routes/game_routes.h"
#include "routes/local_proxy.h"
#include "routes/route_compare.h"
#include "routes/route_probe.h"
#include "testsupport/https_server.h"
#include "testsupport/test_support.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct TargetCase
{
    const char *host;
    const char *port;
    bool accepted;
};

TEST(GameRoute, AcceptsValidHostsAndPorts)
{
    // Padding around host and port is trimmed before the check, so " 443 " gives 443. The port has
    // to lie in 1 to 65535 and consist of digits: 0 and 65536 fall just outside, and "+80" is
    // refused although it denotes a number in range. The underscore makes "bad_label" an invalid
    // host label.
    const TargetCase cases[] = {
        {"game.example.com", " 443 ", true},     {" 10.0.0.7 ", "1", true},
        {"2001:db8::1", "65535", true},          {"game.example.com", "0", false},
        {"game.example.com", "65536", false},    {"game.example.com", "80a", false},
        {"bad_label.example.com", "443", false}, {"game.example.com", "", false},
        {"game.example.com", "+80", false},
    };
    for (const TargetCase &c : cases) {
        const std::optional<RouteTarget> t = gameRoute(c.host, c.port, RouteTransport::udp);
        EXPECT_EQ(t.has_value(), c.accepted) << c.host << " " << c.port;
        if (t) {
            EXPECT_EQ(t->host, QString(c.host).trimmed());
            EXPECT_EQ(t->port, QString(c.port).trimmed().toInt());
            EXPECT_EQ(t->transport, RouteTransport::udp);
        }
    }
    // The brackets keep the colons of an IPv6 address apart from the one before the port; a name
    // needs none.
    EXPECT_EQ(routeAddress("2001:db8::1", 443), "[2001:db8::1]:443");
    EXPECT_EQ(routeAddress("game.example.com", 27015), "game.example.com:27015");
}

struct RankCase
{
    const char *name;
    Sample a;
    Sample b;
    // A negative sign means that a is the better route.
    int order; // sign of compareRoutes(a, b)
};

TEST(CompareRoutes, LossFirstThenScore)
{
    // In the first case a has all three replies and b has lost one of three, so a wins despite its
    // 300 ms outlier. The third case holds the same times in another order, which must not matter.
    // A sample without replies ranks below one that got a single slow reply.
    const RankCase cases[] = {
        {"no_loss_beats_lower_times_with_a_loss", Sample({40, 41, 300}, 3), Sample({90, 95}, 3), -1},
        {"equal_loss_lower_score", Sample({50, 60, 55}, 3), Sample({30, 31, 32}, 3), 1},
        {"equal", Sample({30, 31, 32}, 3), Sample({32, 30, 31}, 3), 0},
        {"all_lost_is_worst", Sample({}, 3), Sample({900}, 3), 1},
    };
    for (const RankCase &c : cases) {
        const int order = compareRoutes(c.a, c.b);
        // The size of the result is left open, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.name;
        // Swapping the arguments must turn the result round; otherwise a sort built on it would
        // depend on the input order.
        EXPECT_EQ(-compareRoutes(c.b, c.a) > 0, c.order > 0) << c.name;
    }
    EXPECT_TRUE(directPreferred(Sample({30, 31, 32}, 3), Sample({32, 30, 31}, 3))); // a tie goes direct
    EXPECT_TRUE(directPreferred(Sample({90, 95}, 3), std::nullopt));
    // Both samples share the minimum 30 and the median 31, so the score has to react to the
    // slowest reply as well.
    EXPECT_FALSE(directPreferred(Sample({30, 31, 33}, 3), Sample({30, 31, 32}, 3)));
    // A single reply out of three is too little for the direct path, even when it is fast and no
    // other route was measured.
    EXPECT_FALSE(directPreferred(Sample({5}, 3), std::nullopt));
    EXPECT_FALSE(directPreferred(std::nullopt, Sample({30, 31, 32}, 3)));
    // Two replies out of three attempts are enough to qualify. One out of three is not, and
    // neither are two out of two, so the number of attempts counts as well as the replies.
    EXPECT_TRUE(qualifies(Sample({90, 95}, 3)));
    EXPECT_FALSE(qualifies(Sample({20}, 3)));
    EXPECT_FALSE(qualifies(Sample({20, 21}, 2)));
}

// A SOCKS5 peer that answers the greeting and the request with fixed bytes, then closes or stays silent.
struct Socks5Case
{
    const char *name;
    QByteArray greetingReply;
    // Empty together with closeAfter: the peer hangs up straight after its greeting reply.
    QByteArray requestReply;
    bool closeAfter;
    const char *error; // empty: the exchange completes
};

class Socks5Exchange : public ::testing::TestWithParam<Socks5Case>
{
};

TEST_P(Socks5Exchange, ReadsTheReplyByteByByte)
{
    const Socks5Case &c = GetParam();
    // Port 0 lets the system pick a free port, which the exchange reads back through serverPort().
    // Accepted sockets are children of the server and go away with it.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    int stage = 0; // 1: greeting answered, 2: request answered
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = peer.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            // TCP may deliver the bytes in pieces, so they are collected here and the stage is
            // decided on the total.
            received += s->readAll();
            // The client's greeting is three bytes long: version 5, one method, method 0 (no
            // authentication).
            if (stage == 0 && received.size() >= 3) {
                stage = 1;
                s->write(c.greetingReply);
                if (c.requestReply.isEmpty() && c.closeAfter)
                    s->disconnectFromHost();
            } else if (stage == 1 && received.size() > 3) {
                // Moving the stage on keeps the reply from being written twice if the request
                // comes in several pieces.
                stage = 2;
                s->write(c.requestReply);
                if (c.closeAfter)
                    s->disconnectFromHost();
            }
        });
    });

    // A coroutine lambda keeps its captures in the closure and not in the coroutine frame. The
    // closure is therefore a named variable that outlives the task run below.
    const auto exchange = [&]() -> QCoro::Task<std::string> {
        QTcpSocket socket;
        // One limit of 3 s is shared by connecting and negotiating, so a peer that goes silent
        // cannot hang the test.
        Deadline limit(SystemClock::instance(), 3s);
        const bool connected = co_await connectWithin(&socket, "127.0.0.1", peer.serverPort(), &limit);
        if (!connected)
            co_return "no connection";
        const RouteTarget target{"game.example.com", 27015, RouteTransport::tcp};
        try {
            co_await negotiateSocks5(&socket, target, &limit);
        } catch (const Socks5Error &e) {
            // The failure becomes the result of the task, so one string comparison covers both
            // outcomes; an empty string means the exchange completed.
            co_return e.what();
        }
        co_return "";
    };
    EXPECT_EQ(runTask(exchange()), c.error);
    // Greeting, then the CONNECT request with the host name and the port in network order.
    EXPECT_TRUE(received.startsWith(QByteArray::fromHex("050100")));
    // A request is expected only where the peer accepted method 0. After 05ff or a lone 05 the
    // client has nothing more to send.
    if (QByteArray(c.greetingReply) == QByteArray::fromHex("0500")) {
        // 05 01 00 03 is version, CONNECT, a reserved byte and the address type for a name. The
        // name follows its length, 16, and the port 27015 is 0x6987, high byte first.
        EXPECT_EQ(received.mid(3), QByteArray::fromHex("05010003") + char(16) + "game.example.com" +
                                       QByteArray::fromHex("6987"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies,
    Socks5Exchange,
    ::testing::Values(
        Socks5Case{"ipv4_bound", QByteArray::fromHex("0500"), QByteArray::fromHex("05000001 7f000001 1f90"),
                   false, ""},
        Socks5Case{"name_bound", QByteArray::fromHex("0500"), QByteArray::fromHex("05000003 03616263 0050"),
                   false, ""},
        Socks5Case{"ipv6_bound", QByteArray::fromHex("0500"),
                   QByteArray::fromHex("05000004 00000000000000000000000000000001 0050"), false, ""},
        Socks5Case{"auth_rejected", QByteArray::fromHex("05ff"), {}, true, "SOCKS5 authentication rejected"},
        Socks5Case{"connect_refused", QByteArray::fromHex("0500"), QByteArray::fromHex("050500 01"), true,
                   "SOCKS5 could not connect to destination"},
        Socks5Case{"unknown_address_type", QByteArray::fromHex("0500"), QByteArray::fromHex("050000 07"),
                   false, "Unknown SOCKS5 address type"},
        Socks5Case{"closed_mid_address", QByteArray::fromHex("0500"), QByteArray::fromHex("05000001 7f00"),
                   true, "Incomplete SOCKS5 reply"},
        Socks5Case{"closed_after_greeting", QByteArray::fromHex("05"), {}, true, "Incomplete SOCKS5 reply"}),
    [](const ::testing::TestParamInfo<Socks5Case> &p) { return std::string(p.param.name); });

TEST(Socks5Request, AddressForms)
{
    struct Form
    {
        RouteTarget target;
        // The address type byte and the address as they go on the wire: type 01 with 4 bytes, 04
        // with 16 bytes, or 03 with a length byte and the name.
        QByteArray address;
    };
    const Form forms[] = {
        {{"192.0.2.7", 27015, RouteTransport::tcp}, QByteArray::fromHex("01c0000207")},
        {{"2001:db8::1", 3074, RouteTransport::tcp},
         QByteArray::fromHex("0420010db8000000000000000000000001")},
        {{"game.example.com", 443, RouteTransport::tcp}, QByteArray::fromHex("0310") + "game.example.com"},
    };
    for (const Form &form : forms) {
        QTcpServer peer;
        ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
        QByteArray received;
        QObject::connect(&peer, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = peer.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                // Comparing the size before and after the read finds the one moment when a
                // threshold is crossed, so each reply is sent once however the bytes are split.
                const qsizetype before = received.size();
                received += s->readAll();
                if (before < 3 && received.size() >= 3)
                    s->write(QByteArray::fromHex("0500"));
                const qsizetype request = 3 + 3 + form.address.size() + 2;
                if (before < request && received.size() >= request)
                    s->write(QByteArray::fromHex("05000001000000000000"));
            });
        });
        const auto exchange = [&]() -> QCoro::Task<bool> {
            QTcpSocket socket;
            Deadline limit(SystemClock::instance(), 3s);
            if (!co_await connectWithin(&socket, "127.0.0.1", peer.serverPort(), &limit))
                co_return false;
            co_await negotiateSocks5(&socket, form.target, &limit);
            co_return true;
        };
        EXPECT_TRUE(runTask(exchange())) << form.target.host.toStdString();
        QByteArray expected = QByteArray::fromHex("050100050100") + form.address;
        // The port goes high byte first: 27015 becomes 0x69, 0x87.
        expected.append(char(form.target.port >> 8));
        expected.append(char(form.target.port & 0xff));
        EXPECT_EQ(received, expected) << form.target.host.toStdString();
    }
}

// The fields of a ClientHello record, read back.
struct HelloFields
{
    // Set last, once every length in the record adds up; the other fields mean little while it is
    // false.
    bool wellFormed = false;
    QByteArray serverName; // empty: none named
    bool offersTls13 = false;
    bool sharesKey = false;
};

HelloFields readHello(const QByteArray &record)
{
    HelloFields f;
    // Reads a big-endian number: the bytes 03 01 give 0x0301. The caller has to keep the position
    // inside the record.
    const auto number = [&](qsizetype at, int size) {
        quint32 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(record.at(at + i));
        return v;
    };
    // The size test comes first, so the header reads stay within the array. Nine bytes are the
    // 5-byte record header plus the 4-byte handshake header, and both lengths must match the
    // record: 200 bytes in all call for 195 and 191.
    if (record.size() < 9 || quint8(record[0]) != 0x16 || number(1, 2) != 0x0301 ||
        number(3, 2) != quint32(record.size() - 5) || record[5] != 1 ||
        number(6, 3) != quint32(record.size() - 9))
        return f;
    qsizetype at = 9 + 2 + 32;                    // version, random
    at += 1 + quint8(record[at]);                 // session id
    at += 2 + number(at, 2);                      // cipher suites
    at += 1 + quint8(record[at]);                 // compression methods
    // The extensions must end exactly where the record does; trailing bytes make the hello
    // malformed.
    const qsizetype end = at + 2 + number(at, 2); // extensions
    if (end != record.size())
        return f;
    for (at += 2; at + 4 <= end;) {
        const quint32 type = number(at, 2);
        const quint32 size = number(at + 2, 2);
        const QByteArray data = record.mid(at + 4, size);
        // The name follows five bytes: list length (2), name type (1) and name length (2).
        if (type == 0x0000)
            f.serverName = data.mid(5);
        if (type == 0x002b)
            f.offersTls13 = data.contains(QByteArray::fromHex("0304"));
        // List length, group and key length take two bytes each, then comes the key, so 38 bytes
        // mean exactly one share with a 32-byte key.
        if (type == 0x0033)
            f.sharesKey = data.size() == 2 + 2 + 2 + 32;
        at += 4 + size;
    }
    // An extension that claims more bytes than are left carries the position past the end and
    // fails here.
    f.wellFormed = at == end;
    return f;
}

TEST(RouteProbeParts, ClientHelloAndTheProofOfATarget)
{
    for (const char *host : {"game.example.com", "203.0.113.5", "2001:db8::1"}) {
        const HelloFields f = readHello(tlsClientHello(host));
        EXPECT_TRUE(f.wellFormed) << host;
        EXPECT_TRUE(f.offersTls13) << host;
        EXPECT_TRUE(f.sharesKey) << host;
        // The server name extension is for host names, so a hello to an IP address has to leave it
        // out.
        EXPECT_EQ(f.serverName, parseIp(host) ? QByteArray() : QByteArray(host)) << host;
    }
    EXPECT_NE(tlsClientHello("a.example"), tlsClientHello("a.example")); // fresh random each time
    EXPECT_EQ(targetProof({"game.example.com", 443, RouteTransport::tcp}), TargetProof::tlsAnswer);
    // The port decides what proves that a target was reached: 443 is expected to answer TLS, while
    // 8443 counts as an ordinary port that merely holds the connection open.
    EXPECT_EQ(targetProof({"game.example.com", 27015, RouteTransport::tcp}), TargetProof::heldOpen);
    EXPECT_EQ(targetProof({"game.example.com", 8443, RouteTransport::tcp}), TargetProof::heldOpen);
}

TEST(RouteProbeParts, TheReferencePointKeepsTheServicePortAndCa)
{
    // A port of -1 means none was set: 443 is used and the URL stays without a port. A port that
    // was set appears in both.
    EXPECT_EQ(referenceOf(ServiceEndpoint{"kestrix.example", -1, ""}),
              (ReferencePoint{"kestrix.example", 443, "https://kestrix.example/kestrix/catalog", ""}));
    EXPECT_EQ(
        referenceOf(ServiceEndpoint{"127.0.0.1", 47443, "/certs/ca.pem"}),
        (ReferencePoint{"127.0.0.1", 47443, "https://127.0.0.1:47443/kestrix/catalog", "/certs/ca.pem"}));
    EXPECT_EQ(referenceOf(ServiceEndpoint{"::1", 8443, ""}).url, "https://[::1]:8443/kestrix/catalog");
}

// The direct path: a game server that never speaks first and a TLS reference point on loopback.
class DirectProbe : public ::testing::Test
{
protected:
    DirectProbe()
    {
        // Nothing accepts or answers connections here, yet they are established, which is how a
        // game server that waits for the player looks from outside.
        game.listen(QHostAddress::LocalHost, 0);
        reference.route("/kestrix/catalog", TestResponse::json("{}"));
    }
    ReferencePoint referencePoint() const
    {
        return {"127.0.0.1", reference.port(), reference.url("/kestrix/catalog").toString(),
                reference.caPath()};
    }
    // The loopback ports are arbitrary, so a test that wants the TLS proof has to ask for it; the
    // port number would not suggest it.
    RouteProbe probe(quint16 port, std::optional<TargetProof> proof = std::nullopt) const
    {
        return {RouteTarget{"127.0.0.1", port, RouteTransport::tcp}, referencePoint(), proof};
    }
    Sample direct(const RouteProbe &p)
    {
        return runTask(probeTcpRoute(p, std::nullopt, &SystemClock::instance()));
    }

    QTcpServer game;
    TestHttpsServer reference;
};

TEST_F(DirectProbe, HeldOpenTargetsAreTimedAtTheReferencePoint)
{
    const Sample open = direct(probe(game.serverPort()));
    EXPECT_EQ(open.sent, 3);
    EXPECT_EQ(open.replies(), 3);

    QTcpSocket closed; // bound, never listening: refused
    ASSERT_TRUE(closed.bind(QHostAddress::LocalHost, 0));
    // Three attempts were made and none was answered, which differs from a route that was not
    // measured.
    EXPECT_EQ(direct(probe(closed.localPort())), Sample({}, 3));
    // The .invalid domain is reserved and does not resolve, so this covers a failed name lookup.
    RouteProbe unresolved = probe(game.serverPort());
    unresolved.target.host = "nothing.invalid";
    EXPECT_EQ(direct(unresolved), Sample({}, 3));
    // The game server is there, the reference point is not: nothing crossed.
    RouteProbe noReference = probe(game.serverPort());
    noReference.reference.port = closed.localPort();
    EXPECT_EQ(direct(noReference), Sample({}, 3));
    // A UDP target is not probed over TCP: the result is an empty sample and not three losses.
    RouteProbe udp = probe(game.serverPort());
    udp.target.transport = RouteTransport::udp;
    EXPECT_EQ(direct(udp), Sample());
}

TEST_F(DirectProbe, TlsTargetsAnswerTheClientHello)
{
    EXPECT_EQ(direct(probe(reference.port(), TargetProof::tlsAnswer)).replies(), 3);
    // A real TLS server takes the hello: it answers with its own handshake, not an alert.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, reference.port());
    ASSERT_TRUE(raw.waitForConnected(3000));
    raw.write(tlsClientHello("localhost"));
    QByteArray answer;
    // Six bytes cover the 5-byte record header and the first handshake byte, which tells the
    // message type.
    ASSERT_TRUE(spinUntil([&] { return (answer += raw.readAll()).size() >= 6; }));
    EXPECT_EQ(answer.left(1), QByteArray::fromHex("16"));   // a handshake record
    EXPECT_EQ(answer.mid(5, 1), QByteArray::fromHex("02")); // ServerHello
    // A server that stays silent gives no answer within the limit.
    EXPECT_FALSE(runTask(attemptRoute(probe(game.serverPort(), TargetProof::tlsAnswer), std::nullopt, 300ms,
                                      &SystemClock::instance())));
    // The same kind of attempt against a server that does answer gives a measured time, so the
    // empty result above comes from the silence.
    const std::optional<double> once = runTask(attemptRoute(probe(reference.port(), TargetProof::tlsAnswer),
                                                            std::nullopt, 3s, &SystemClock::instance()));
    ASSERT_TRUE(once);
    EXPECT_GT(*once, 0);
}
} // namespace
