// Targets, ranking, the engine's configuration and path rule, and the SOCKS5 exchange against a
// scripted peer.
#include "net/clock.h"
#include "routes/game_routes.h"
#include "routes/local_proxy.h"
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
    EXPECT_EQ(routeAddress("2001:db8::1", 443), "[2001:db8::1]:443");
    EXPECT_EQ(routeAddress("game.example.com", 27015), "game.example.com:27015");
}

struct RankCase
{
    const char *name;
    Sample a;
    Sample b;
    int order; // sign of compareRoutes(a, b)
};

TEST(CompareRoutes, LossFirstThenScore)
{
    const RankCase cases[] = {
        {"no_loss_beats_lower_times_with_a_loss", Sample({40, 41, 300}, 3), Sample({90, 95}, 3), -1},
        {"equal_loss_lower_score", Sample({50, 60, 55}, 3), Sample({30, 31, 32}, 3), 1},
        {"equal", Sample({30, 31, 32}, 3), Sample({32, 30, 31}, 3), 0},
        {"all_lost_is_worst", Sample({}, 3), Sample({900}, 3), 1},
    };
    for (const RankCase &c : cases) {
        const int order = compareRoutes(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.name;
        EXPECT_EQ(-compareRoutes(c.b, c.a) > 0, c.order > 0) << c.name;
    }
    EXPECT_TRUE(directPreferred(Sample({30, 31, 32}, 3), Sample({32, 30, 31}, 3))); // a tie goes direct
    EXPECT_TRUE(directPreferred(Sample({90, 95}, 3), std::nullopt));
    EXPECT_FALSE(directPreferred(Sample({30, 31, 33}, 3), Sample({30, 31, 32}, 3)));
    EXPECT_FALSE(directPreferred(Sample({5}, 3), std::nullopt));
    EXPECT_FALSE(directPreferred(std::nullopt, Sample({30, 31, 32}, 3)));
    EXPECT_TRUE(qualifies(Sample({90, 95}, 3)));
    EXPECT_FALSE(qualifies(Sample({20}, 3)));
    EXPECT_FALSE(qualifies(Sample({20, 21}, 2)));
}

TEST(EngineConfiguration, OneOrTwoInboundsAndTheOutboundWithoutTag)
{
    const ordered_json outbound = ordered_json::parse(
        R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"r.example.com","port":443,"password":"p"}]}})");
    const auto text = [&](std::optional<int> tunnel, std::optional<RouteTarget> target) {
        return engineConfiguration(outbound, 40001, tunnel, target).toStdString();
    };
    const std::string head = R"({"log":{"loglevel":"none"},"inbounds":[{"port":40001,"listen":"127.0.0.1",)"
                             R"("protocol":"socks","settings":{"udp":true}})";
    const std::string tail = R"(],"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":)"
                             R"("r.example.com","port":443,"password":"p"}]}}]})";
    EXPECT_EQ(text(std::nullopt, std::nullopt), head + tail);
    EXPECT_EQ(
        text(40002, RouteTarget{"game.example.com", 27015, RouteTransport::tcp}),
        head +
            R"(,{"port":40002,"listen":"127.0.0.1","protocol":"tunnel","settings":{"allowedNetwork":"tcp",)"
            R"("rewriteAddress":"game.example.com","rewritePort":27015}})" +
            tail);
    EXPECT_EQ(
        text(40003, RouteTarget{"2001:db8::1", 3074, RouteTransport::udp}),
        head +
            R"(,{"port":40003,"listen":"127.0.0.1","protocol":"tunnel","settings":{"allowedNetwork":"udp",)"
            R"("rewriteAddress":"2001:db8::1","rewritePort":3074}})" +
            tail);
}

TEST(EnginePath, AbsoluteExistingFileOfTheEngineName)
{
    QTemporaryDir dir;
    const QString engine = dir.path() + "/xray";
    const QString other = dir.path() + "/v2ray";
    for (const QString &path : {engine, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(usableEnginePath(engine));
    EXPECT_TRUE(usableEnginePath(dir.path() + "/./xray"));
    EXPECT_FALSE(usableEnginePath(other));
    EXPECT_FALSE(usableEnginePath(dir.path() + "/missing/xray"));
    EXPECT_FALSE(usableEnginePath(dir.path())); // a folder
    EXPECT_FALSE(usableEnginePath(""));
    QDir::setCurrent(dir.path());
    EXPECT_FALSE(usableEnginePath("xray"));
    EXPECT_FALSE(usableEnginePath("./xray"));
}

// A SOCKS5 peer that answers the greeting and the request with fixed bytes, then closes or stays silent.
struct Socks5Case
{
    const char *name;
    QByteArray greetingReply;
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
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    int stage = 0; // 1: greeting answered, 2: request answered
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = peer.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            received += s->readAll();
            if (stage == 0 && received.size() >= 3) {
                stage = 1;
                s->write(c.greetingReply);
                if (c.requestReply.isEmpty() && c.closeAfter)
                    s->disconnectFromHost();
            } else if (stage == 1 && received.size() > 3) {
                stage = 2;
                s->write(c.requestReply);
                if (c.closeAfter)
                    s->disconnectFromHost();
            }
        });
    });

    const auto exchange = [&]() -> QCoro::Task<std::string> {
        QTcpSocket socket;
        Deadline limit(SystemClock::instance(), 3s);
        if (!co_await connectWithin(socket, "127.0.0.1", peer.serverPort(), limit))
            co_return "no connection";
        const RouteTarget target{"game.example.com", 27015, RouteTransport::tcp};
        try {
            co_await negotiateSocks5(socket, target, limit);
        } catch (const Socks5Error &e) {
            co_return e.what();
        }
        co_return "";
    };
    EXPECT_EQ(runTask(exchange()), c.error);
    // Greeting, then the CONNECT request with the host name and the port in network order.
    EXPECT_TRUE(received.startsWith(QByteArray::fromHex("050100")));
    if (QByteArray(c.greetingReply) == QByteArray::fromHex("0500")) {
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

TEST(ProbeTcpRoute, DirectAttemptsAndUdpTargets)
{
    QTcpServer game;
    ASSERT_TRUE(game.listen(QHostAddress::LocalHost, 0));
    const RouteTarget target{"127.0.0.1", game.serverPort(), RouteTransport::tcp};
    const Sample open = runTask(probeTcpRoute(target, std::nullopt, SystemClock::instance()));
    EXPECT_EQ(open.sent, 3);
    EXPECT_EQ(open.replies(), 3);

    const quint16 port = game.serverPort();
    game.close();
    const Sample refused = runTask(
        probeTcpRoute({"127.0.0.1", port, RouteTransport::tcp}, std::nullopt, SystemClock::instance()));
    EXPECT_EQ(refused.sent, 3);
    EXPECT_EQ(refused.replies(), 0);

    const Sample udp = runTask(
        probeTcpRoute({"127.0.0.1", port, RouteTransport::udp}, std::nullopt, SystemClock::instance()));
    EXPECT_EQ(udp, Sample());
}
} // namespace
