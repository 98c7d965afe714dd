#include "accounts/accounts_fixture.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;

namespace {
class ServiceApi : public AccountsTest
{
protected:
    // Returns an empty string when the call succeeds, so an expected message must not be empty.
    std::string jsonFailure(QString method = "GET", QString path = "/kestrix/catalog")
    {
        try {
            runTask(controller->_json(method, path));
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }
    // Keeps a task that was started inside a callback until the test body can run it to its end.
    std::optional<QCoro::Task<>> runTaskLater;
};

struct AnswerCase
{
    const char *name;
    int status;
    QByteArray body;
    std::string result;  // compact JSON of the result, when it succeeds
    std::string failure; // message, when it fails
};

// The parameter comes from WithParamInterface because ServiceApi already derives from
// testing::Test. TestWithParam would bring in that base a second time.
class ServiceAnswers : public ServiceApi, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(ServiceAnswers, BecomeObjectsOrFailures)
{
    const AnswerCase &c = GetParam();
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::raw(c.status, c.body), 0, false, -1});
    // A failure text decides which way a case is checked. When it is set, the result field is
    // ignored.
    if (!c.failure.empty()) {
        EXPECT_EQ(jsonFailure(), c.failure);
        return;
    }
    EXPECT_EQ(runTask(controller->_json("GET", "/kestrix/catalog")).dump(), c.result);
}

// 600008 bytes in all. The cut after 512000 falls among the x's, so the string is never closed and
// parsing fails.
const QByteArray cutInsideString = R"({"a":")" + QByteArray(600000, 'x') + R"("})";
// Here the first 512000 bytes are "{}" and 511998 spaces, which is still complete JSON.
const QByteArray cutInTrailingSpace = "{}" + QByteArray(600000, ' ');

// A 204 without a body counts as an empty object, and objects keep their key order, with "b"
// before "a". 401 and 403 share one message whatever the body says, while other refusals name
// their status. A redirect is reported as a failure too.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceAnswers,
    ::testing::Values(AnswerCase{"no_content", 204, "", "{}", ""},
                      AnswerCase{"object", 200, R"({"b":1,"a":[2]})", R"({"b":1,"a":[2]})", ""},
                      AnswerCase{"redirect_not_followed", 302, "", "", "HTTP 302"},
                      AnswerCase{"unauthorized", 401, R"({"x":1})", "", "Unauthorized"},
                      AnswerCase{"forbidden", 403, "", "", "Unauthorized"},
                      AnswerCase{"conflict", 409, "{}", "", "HTTP 409"},
                      AnswerCase{"server_error", 500, "", "", "HTTP 500"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceApi, BodiesThatAreNotObjectsFail)
{
    // The first two are valid JSON but not objects, the third ends too early, and the fourth holds
    // the byte 0xff, which is not valid UTF-8.
    for (const QByteArray &body : {QByteArray("[1]"), QByteArray("\"text\""), QByteArray("{\"a\":"),
                                   QByteArray("{\"a\":\"\xff\"}"), cutInsideString}) {
        service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::raw(200, body), 0, false, 1});
        EXPECT_THROW(runTask(controller->_json("GET", "/kestrix/catalog")), ResponseFormatError) << body.left(20).data();
    }
    // Only the first 512000 bytes are read: here they happen to be valid JSON.
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::raw(200, cutInTrailingSpace), 0, false, 1});
    EXPECT_EQ(runTask(controller->_json("GET", "/kestrix/catalog")).dump(), "{}");
}

TEST_F(ServiceApi, SendsBearerAndCompactJsonBody)
{
    // Set by hand, because no sign-in is needed to see which header is sent.
    controller->accessToken = "a.b.c";
    service->setFault("PUT", "/kestrix/activity", ServiceFault{ServiceReply::empty(), 0, false, 1});
    runTask(controller->_json("PUT", "/kestrix/activity", ordered_json{{"version", "1.1.6"}}, true));
    runTask(controller->_json("GET", "/kestrix/catalog", std::nullopt, true));
    runTask(controller->_json("GET", "/kestrix/catalog"));
    ASSERT_EQ(service->received.size(), 3);
    EXPECT_EQ(service->received[0].header("authorization"), "Bearer a.b.c");
    EXPECT_EQ(service->received[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(service->received[0].body, R"({"version":"1.1.6"})");
    EXPECT_EQ(service->received[1].header("authorization"), "Bearer a.b.c");
    EXPECT_EQ(service->received[1].body, "");
    // The token is still set, but without the last argument it must not be sent.
    EXPECT_EQ(service->received[2].header("authorization"), "");
}

TEST_F(ServiceApi, ConnectionFailures)
{
    // Without the stand-in's CA the certificate is not trusted: only the system's CAs count.
    controller->serviceEndpoint.caFile.clear();
    EXPECT_THROW(runTask(controller->_json("GET", "/kestrix/catalog")), HttpConnectionError);
    // The TLS handshake fails before any request is written, so the service counts none.
    EXPECT_EQ(service->count("GET", "/kestrix/catalog"), 0);

    // A new controller has the CA file again, so only the closed port can make this call fail.
    auto other = makeController();
    other->serviceEndpoint.port = 1; // nothing listens there
    EXPECT_THROW(runTask(other->_json("GET", "/kestrix/catalog")), HttpConnectionError);
}

TEST_F(ServiceApi, ShortStageLimitFailsASlowAnswer)
{
    // The answer is held back for 1500 ms, well beyond this limit. The second answer takes 100 ms
    // and fits within it.
    controller->serviceLimits.stage = 300ms;
    service->setFault("GET", "/kestrix/catalog", ServiceFault{std::nullopt, 1500, false, 1});
    EXPECT_THROW(runTask(controller->_json("GET", "/kestrix/catalog")), HttpTimeout);
    // A slow but timely answer passes.
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::empty(), 100, false, 1});
    EXPECT_EQ(runTask(controller->_json("GET", "/kestrix/catalog")).dump(), "{}");
}

TEST_F(ServiceApi, StalledAnswerEndsAfterSevenSeconds)
{
    service->setFault("POST", "/auth/login", ServiceFault{std::nullopt, 0, true, 1});
    QElapsedTimer clock;
    clock.start();
    // The limits are left at their defaults here, so this test really waits about seven seconds.
    // The upper bound leaves two seconds for slow machines.
    EXPECT_THROW(runTask(controller->_json("POST", "/auth/login", ordered_json::object())), HttpTimeout);
    EXPECT_GE(clock.elapsed(), 7000);
    EXPECT_LT(clock.elapsed(), 9000);
}

TEST(ServiceEndpoint, ParsesHostAndPort)
{
    struct Case
    {
        const char *text;
        const char *host; // nullptr: refused
        int port;
    };
    // Without a port the result is -1, QUrl's value for an unset port. Brackets around an IPv6
    // address are removed, 99999 exceeds the highest port 65535, and a path or a user name is
    // refused.
    for (const Case &c : {Case{"127.0.0.1:47443", "127.0.0.1", 47443}, Case{"api.example.com", "api.example.com", -1},
                          Case{"[::1]:8443", "::1", 8443}, Case{"host:99999", nullptr, 0},
                          Case{"host/path", nullptr, 0}, Case{"user@host", nullptr, 0}}) {
        const std::optional<ServiceEndpoint> e = ServiceEndpoint::parse(c.text);
        ASSERT_EQ(e.has_value(), c.host != nullptr) << c.text;
        if (e) {
            EXPECT_EQ(e->host, c.host);
            EXPECT_EQ(e->port, c.port);
            EXPECT_EQ(e->url("/auth/login").scheme(), "https");
        }
    }
}

// ---------------------------------------------------------------- catalogue

TEST_F(ServiceApi, CatalogueReplacesOnlyWithReadableEntries)
{
    ordered_json resolvers = ordered_json::array();
    // Every fifth entry has a bad address. Entries 0, 5, 10 and 15 are among the 20 that are read
    // and use up places there, which leaves 16. Entries 20 to 24 are not read, so the last one is
    // R19.
    for (int i = 0; i < 25; ++i)
        resolvers.push_back({{"name", "R" + std::to_string(i)},
                             {"addresses", {i % 5 == 0 ? "not-an-address" : "1.1.1." + std::to_string(i + 1)}}});
    // The second game has a number as its name and is dropped without spoiling the first.
    ordered_json games = {{{"name", "Game"}, {"exe", "Game.EXE"}, {"host", "game.example.com"}}, {{"name", 5}}};
    service->setFault("GET", "/kestrix/catalog",
                      ServiceFault{ServiceReply::json({{"games", games}, {"resolvers", resolvers}}), 0, false, 1});
    runTask(controller->syncCatalog());
    ASSERT_EQ(controller->catalogGames.size(), 1);
    // The name is stored in lower case and without its extension: "Game.EXE" becomes "game".
    EXPECT_EQ(controller->catalogGames[0].exe, "game");
    ASSERT_EQ(controller->catalogResolvers.size(), 16); // 20 read, 4 of them refused
    EXPECT_EQ(controller->catalogResolvers.back().name, "R19");

    // All games refused and no resolvers: both lists stay.
    ordered_json refused = ordered_json::object();
    // A list is replaced only when at least one new entry can be read, so a useless answer cannot
    // empty it.
    refused["games"] = ordered_json::array({ordered_json{{"name", ""}}});
    refused["resolvers"] = ordered_json::array();
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::json(refused), 0, false, 1});
    runTask(controller->syncCatalog());
    EXPECT_EQ(controller->catalogGames.size(), 1);
    EXPECT_EQ(controller->catalogResolvers.size(), 16);

    // Failures are silent; "games" read before a bad "resolvers" stays.
    service->setFault("GET", "/kestrix/catalog",
                      ServiceFault{ServiceReply::json({{"resolvers", "x"}}), 0, false, 1});
    runTask(controller->syncCatalog());
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::error(500, "x"), 0, false, 1});
    runTask(controller->syncCatalog());
    EXPECT_EQ(controller->catalogResolvers.size(), 16);
}

TEST_F(ServiceApi, StandInCatalogueIsRead)
{
    runTask(controller->syncCatalog());
    EXPECT_EQ(controller->catalogGames.size(), 4);
    EXPECT_FALSE(controller->catalogResolvers.isEmpty());
}

// ---------------------------------------------------------------- usage reports and renewal

TEST_F(ServiceApi, ConcurrentReportsShareOneRenewal)
{
    const QString sub = signIn(*controller);
    const QString oldRefresh = *controller->refreshToken;
    controller->shareUsage = true;
    service->expireAccessTokens();
    // A QCoro task starts running when it is called, so both reports are under way before either
    // is waited for.
    auto first = controller->reportUsage();
    auto second = controller->reportUsage();
    runTask(std::move(first));
    runTask(std::move(second));
    // The second report waits for the renewal already running instead of starting its own.
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 4); // two refused, two repeated
    EXPECT_EQ(service->activityOf(sub).value("version", ""), "1.1.6");
    // A renewal replaces the refresh token as well, so a second one started in parallel would
    // still be using the old token.
    EXPECT_NE(controller->refreshToken, oldRefresh);
    EXPECT_EQ(controller->accountSub, sub);
    EXPECT_FALSE(controller->activityRequest);
}

TEST_F(ServiceApi, ConsentOffDuringRenewalDoesNotRepeatTheReport)
{
    signIn(*controller);
    controller->shareUsage = true;
    service->expireAccessTokens();
    // The delay of 400 ms keeps the renewal open long enough to switch consent off in the middle
    // of it.
    service->setFault("POST", "/auth/refresh", ServiceFault{std::nullopt, 400, false, 1});
    auto report = controller->reportUsage();
    // Consent must change only after the renewal has reached the service, or the test would miss
    // the moment it is about.
    ASSERT_TRUE(spinUntil([&] { return service->count("POST", "/auth/refresh") == 1; }));
    runTask(controller->consentTask(false));
    runTask(std::move(report));
    EXPECT_FALSE(controller->shareUsage);
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    // The refused report is not sent again, because consent is off by the time the renewal ends.
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 1);
    // The first deletion is refused for the expired token, and the second follows the shared
    // renewal.
    EXPECT_EQ(service->count("DELETE", "/kestrix/activity"), 2);
    EXPECT_TRUE(controller->message.isEmpty());
}

TEST_F(ServiceApi, RefusedWithoutRefreshTokenOrWhenRenewalFails)
{
    // There is no refresh token yet, so the refusal is final and no renewal is tried.
    controller->accessToken = "x.y.z";
    EXPECT_EQ(failureOf(controller->_activity("PUT", ordered_json{{"version", "1"}})), "Unauthorized");
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 0);

    // Now a renewal is tried, but the service refuses this token. The caller still sees the
    // failure as "Unauthorized".
    controller->refreshToken = "spent";
    EXPECT_EQ(failureOf(controller->_activity("PUT", ordered_json{{"version", "1"}})), "Unauthorized");
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_EQ(controller->refreshToken, "spent"); // a failed renewal does not sign out
}

TEST_F(ServiceApi, ConsentSwitch)
{
    // On while signed out: nothing is sent, nothing shown.
    runTask(controller->consentTask(true));
    EXPECT_TRUE(controller->shareUsage);
    EXPECT_TRUE(service->received.isEmpty());

    const QString sub = signIn(*controller);
    // Switching on while signed in sends a report at once.
    runTask(controller->consentTask(true));
    EXPECT_EQ(service->activityOf(sub).value("version", ""), "1.1.6");
    // Switching off also deletes the report that the service already holds.
    runTask(controller->consentTask(false));
    EXPECT_TRUE(service->activityOf(sub).is_null());
    EXPECT_TRUE(controller->message.isEmpty());

    service->setFault("DELETE", "/kestrix/activity", ServiceFault{ServiceReply::error(500, "down"), 0, false, 1});
    // Consent is already off, yet the deletion is sent again. Its failure is the one outcome here
    // that shows a notice.
    runTask(controller->consentTask(false));
    EXPECT_EQ(controller->message, QStringLiteral("ارسال آمار خاموش است. حذف گزارش قبلی فعلاً ممکن نبود."));
}

TEST_F(ServiceApi, SignOutDuringRenewalIsNotUndone)
{
    signIn(*controller);
    controller->shareUsage = true;
    service->expireAccessTokens();
    // The renewal's session is being sealed when the user signs out.
    onProtect = [this] {
        // Cleared first, so that sealing another file cannot start a second sign-out.
        onProtect = nullptr;
        // The sign-out starts here but is finished by the test body, because this callback runs in
        // the middle of the renewal.
        runTaskLater = controller->logoutTask();
    };
    runTask(controller->reportUsage());
    ASSERT_TRUE(runTaskLater.has_value());
    runTask(std::move(*runTaskLater));
    runTask(controller->_write("probe", "x")); // every file operation queued before has run
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_FALSE(controller->signedIn());
    EXPECT_FALSE(controller->refreshToken);
    // A renewed session written after the sign-out would sign the user in again at the next start.
    EXPECT_FALSE(dataFileExists("account.dpapi"));
    // Only the refused report was sent. After the sign-out it is not repeated.
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 1);
}
} // namespace
