/*
 * Reads proxy subscriptions over HTTPS from a local TLS server and checks the parsed profiles, the
 * plan details and the text of failures. The fixture joins a RouteService with a signed-out
 * account to that server, trusts its CA and gives the reader a manual clock, so a time limit runs
 * out only when a test moves it. A test first sets a route on the server, then reads; the helpers
 * turn a thrown failure into a string. The server's own records show what was, or was not, sent.
 */
#include "account/account_session.h"
#include "core/workbench.h"
#include "routes/route_service.h"
#include "testsupport/https_server.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QSslCertificate>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QByteArray twoLinks = "trojan://a@a.example.com:1\r\nss://aes-256-gcm:pw@s.example.com:8388#S\r\n";

struct SignedOut : AccountSession
{
    std::optional<QString> subject() const override { return std::nullopt; }
};

struct ReadFixture : ::testing::Test
{
    // Members are built in this order and destroyed in reverse: the messenger must exist before
    // the bench that gets its address, and the bench and account before the controller built on
    // them.
    ScopedDataDir data;
    ChannelMessenger messenger;
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        return o;
    }()};
    SignedOut account;
    RouteService controller{bench, account};
    TestHttpsServer server;
    ManualClock clock;

    ReadFixture()
    {
        SubscriptionClientSettings client;
        client.extraCaCertificates = QSslCertificate::fromPath(server.caPath());
        // The limits cover separate stages, connection with TLS handshake, response head and body,
        // and each has its own failure message.
        client.connectLimit = 2s;
        client.headLimit = 1s;
        client.bodyLimit = 1s;
        client.clock = &clock; // limits pass only when the test moves it
        controller.setSubscriptionClient(client);
    }

    SubscriptionRead read(const QString &url) { return runTask(controller.readSubscription(url)); }

    // The message of the failure of reading `url`.
    std::string failure(const QString &url)
    {
        try {
            read(url);
        } catch (const std::exception &e) {
            return e.what();
        }
        // A read that wrongly succeeds gives this text, so it shows up as a mismatch with the
        // expected message.
        return "(read)";
    }

    // The failure of reading `url` when, once `ready` holds, the clock moves on by `step` at a time.
    std::string
    failureOverTime(const QString &url, const std::function<bool()> &ready, std::chrono::milliseconds step)
    {
        auto outcome = std::make_shared<std::optional<std::string>>();
        // The lambda captures nothing: a coroutine's parameters are kept in its frame, while
        // captures belong to the lambda object. The outcome is shared so that both sides keep it
        // alive.
        auto wrap = [](QCoro::Task<SubscriptionRead> task,
                       std::shared_ptr<std::optional<std::string>> out) -> QCoro::Task<> {
            try {
                co_await task;
                *out = "(read)";
            } catch (const std::exception &e) {
                *out = e.what();
            }
        };
        auto running = wrap(controller.readSubscription(url), outcome);
        // The clock stands still until the stage under test is reached, or an earlier limit could
        // run out first.
        if (!spinUntil(ready))
            return "(never ready)";
        // With 100 ms steps a 1 s limit ends after about ten rounds, and all 1000 rounds make 100
        // s of clock time. The short spin lets the event loop deliver the timeout before the next
        // step.
        for (int i = 0; i < 1000 && !*outcome; ++i) {
            clock.advance(step);
            spin(2ms);
        }
        return outcome->value_or("(still running)");
    }
};

TEST_F(ReadFixture, ReadsBodyAndHeaders)
{
    TestResponse response;
    response.body = twoLinks.toBase64();
    // remaining() is the total less both directions: 10 - (1 + 2) = 7.
    response.headers = {{"Subscription-Userinfo", "upload=1; download=2; total=10; expire=1893456000"},
                        {"Profile-Title", "base64:" + QByteArray("My plan").toBase64()}};
    server.route("/sub", response);

    const QString url = server.url("/sub?token=t").toString();
    // The space and newline around the address must be dropped, as source is compared with the
    // plain one.
    const SubscriptionRead result = read(" " + url + "\n");
    ASSERT_EQ(result.profiles.size(), 2);
    EXPECT_EQ(result.profiles[1].tag, "S");
    EXPECT_EQ(result.source, QUrl(url));
    EXPECT_EQ(result.details.title, "My plan");
    EXPECT_EQ(result.details.remaining(), 7);
    EXPECT_EQ(result.details.expire, 1893456000);
    // The same id comes out with no response data, so it depends on the address alone.
    EXPECT_EQ(result.details.id,
              ProxySubscription::fromResponse(QUrl(subscriptionUrlText(result.source)), {}, {}).id);

    ASSERT_EQ(server.requests.size(), 1);
    const TestRequest &request = server.requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/sub?token=t");
    EXPECT_EQ(request.headers.value("accept"), "text/plain, application/json, */*;q=0.1");
    EXPECT_EQ(request.headers.value("user-agent"), "Ferrowin Kestrix");
}

TEST_F(ReadFixture, BodyOfExactlyTheLimitIsRead)
{
    QByteArray body = "trojan://a@a.example.com:1\n#";
    // The first line and the # take 28 bytes, so 127972 fillers bring the body to exactly 128000.
    // The filler line gives no profile, hence one result.
    body += QByteArray(128000 - body.size(), 'x');
    TestResponse response;
    response.body = body;
    response.statedLength = -1; // no declared length: the cap alone decides
    server.route("/sub", response);
    EXPECT_EQ(read(server.url("/sub").toString()).profiles.size(), 1);
}

// One row of the refusal table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ResponseCase
{
    const char *name;
    TestResponse response;
    std::string error;
};

class ResponseRefusal : public ReadFixture, public ::testing::WithParamInterface<ResponseCase>
{
};

// Starts from a response that reads well, so what a case changes is the sole cause of its refusal.
TestResponse make(std::function<void(TestResponse &)> change)
{
    TestResponse r;
    r.body = twoLinks;
    change(r);
    return r;
}

TEST_P(ResponseRefusal, FailsWithItsMessage)
{
    const TestResponse &response = GetParam().response;
    server.route("/sub", response);
    // A readable list waits behind the redirect: following it would give "(read)" and a second
    // request.
    server.route("/elsewhere", make([](TestResponse &) {}));
    const QString url = server.url("/sub").toString();
    if (response.stallAfterHead) {
        SubscriptionClientSettings client = controller.subscriptionClient();
        // The clock starts moving when the request arrives, perhaps before the client has seen the
        // head. The usual 1 s could then expire first; 1 h is beyond the 100 s that
        // failureOverTime() can pass.
        client.headLimit = 1h; // only the body's limit can end it
        controller.setSubscriptionClient(client);
    }
    if (response.stallBeforeHead || response.stallAfterHead)
        EXPECT_EQ(failureOverTime(
                      url, [&] { return server.requests.size() == 1; }, 100ms),
                  GetParam().error);
    else
        EXPECT_EQ(failure(url), GetParam().error);
    EXPECT_EQ(server.requests.size(), 1); // no redirect followed
}

INSTANTIATE_TEST_SUITE_P(
    Responses,
    ResponseRefusal,
    ::testing::Values(
        ResponseCase{"not_found", make([](TestResponse &r) { r.status = 404; }),
                     "Invalid subscription response"},
        ResponseCase{"redirect", make([](TestResponse &r) {
                         r.status = 302;
                         r.headers = {{"Location", "/elsewhere"}};
                     }),
                     "Invalid subscription response"},
        ResponseCase{"declared_too_long", make([](TestResponse &r) { r.statedLength = 128001; }),
                     "Invalid subscription response"},
        ResponseCase{"body_too_long", make([](TestResponse &r) {
                         // One byte over the limit and sent without a length, so the excess shows
                         // only while the body is read. That gives another message than a declared
                         // 128001.
                         r.body = QByteArray(128001, '#');
                         r.statedLength = -1;
                         r.chunkSize = 16000;
                     }),
                     "Subscription too large"},
        ResponseCase{"malformed_utf8", make([](TestResponse &r) { r.body += "#\xC3\x28\n"; }),
                     "Invalid UTF-8"},
        ResponseCase{"nothing_usable", make([](TestResponse &r) { r.body = "https://example.com/\n"; }),
                     "No supported profiles"},
        ResponseCase{"stalls_before_head", make([](TestResponse &r) { r.stallBeforeHead = true; }),
                     "Subscription response timed out"},
        ResponseCase{"stalls_after_head", make([](TestResponse &r) {
                         r.stallAfterHead = true;
                         r.statedLength = 500;
                     }),
                     "Subscription body timed out"}),
    [](const auto &test) { return std::string(test.param.name); });

// The 70 bytes make seven pieces. The manual clock does not move here, so the real delays between
// them cannot use up the body limit.
TEST_F(ReadFixture, SlowBodyWithinTheLimitIsRead)
{
    server.route("/sub", make([](TestResponse &r) {
                     r.chunkSize = 10;
                     r.chunkDelayMs = 20; // the body arrives in many pieces
                 }));
    EXPECT_EQ(read(server.url("/sub").toString()).profiles.size(), 2);
}

TEST_F(ReadFixture, RefusedUrlsSendNothing)
{
    server.route("/sub", make([](TestResponse &) {}));
    const QString good = server.url("/sub").toString();
    const QString base = "https://" + server.hostPort() + "/";
    // In turn: a fragment, a user name with password, plain HTTP, and an address padded to 2049
    // characters whatever the port's digits. They are refused before a connection is opened, as
    // the counters below show.
    for (const QString &url :
         {QString(good + "#top"), QString("https://u:p@%1/sub").arg(server.hostPort()),
          QString(good).replace("https:", "http:"), QString(base + QString(2049 - base.size(), u'a'))})
        EXPECT_EQ(failure(url), "HTTPS subscription required") << url.toStdString();
    EXPECT_EQ(server.connections, 0);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(ReadFixture, TrustsTheTestCaOnlyWhenSet)
{
    server.route("/sub", make([](TestResponse &) {}));
    SubscriptionClientSettings client = controller.subscriptionClient();
    client.extraCaCertificates.clear();
    controller.setSubscriptionClient(client);
    const std::string error = failure(server.url("/sub").toString());
    EXPECT_NE(error, "(read)");
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(ReadFixture, ConnectionLimitEndsAHandshakeThatNeverComes)
{
    // a plain TCP listener that accepts and stays silent: the TLS handshake never completes
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // A pending connection means TCP is up, so the 2 s limit must span the handshake too: about
    // twenty steps of 100 ms.
    EXPECT_EQ(failureOverTime(
                  QString("https://127.0.0.1:%1/sub").arg(silent.serverPort()),
                  [&] { return silent.hasPendingConnections(); }, 100ms),
              "Subscription connection timed out");
}

// Names differing only in case count as the same header. The first one wins as a whole: the
// second's expire does not fill the gap, and the comma does not split the title.
TEST_F(ReadFixture, RepeatedHeadersGiveTheirFirstValue)
{
    TestResponse response;
    response.body = twoLinks;
    response.headers = {{"Subscription-Userinfo", "upload=1; download=2; total=10"},
                        {"Profile-Title", "First, plan"},
                        {"subscription-userinfo", "upload=5; download=5; total=99; expire=1893456000"},
                        {"profile-title", "Second"}};
    server.route("/sub", response);
    const SubscriptionRead result = read(server.url("/sub").toString());
    EXPECT_EQ(result.details.title, "First, plan");
    EXPECT_EQ(result.details.total, 10);
    EXPECT_EQ(result.details.remaining(), 7);
    EXPECT_EQ(result.details.expire, std::nullopt);
}

} // namespace
