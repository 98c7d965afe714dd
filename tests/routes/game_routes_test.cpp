// Targets, ranking, and the SOCKS5 exchange against a scripted peer.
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

TEST(Socks5Request, AddressForms)
{
    struct Form
    {
        RouteTarget target;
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
            if (!co_await connectWithin(socket, "127.0.0.1", peer.serverPort(), limit))
                co_return false;
            co_await negotiateSocks5(socket, form.target, limit);
            co_return true;
        };
        EXPECT_TRUE(runTask(exchange())) << form.target.host.toStdString();
        QByteArray expected = QByteArray::fromHex("050100050100") + form.address;
        expected.append(char(form.target.port >> 8));
        expected.append(char(form.target.port & 0xff));
        EXPECT_EQ(received, expected) << form.target.host.toStdString();
    }
}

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
