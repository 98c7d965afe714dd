/*
 * Sends the account's requests to a local test service and checks what comes back as a result, an
 * exception or a change of state. A test scripts one answer with setFault(), keyed by method and
 * path, runs the coroutine to its end with runTask(), which rethrows what the task threw, and then
 * reads the service's request log and counters. The later tests follow the session itself: an
 * expired access token leads to a refused call, one renewal and a repeat, with consent, sign-out
 * or shutdown arriving in between. The scripted fault must be in place before the request starts.
 */
#include "testsupport/manual_clock.h"
#include "testsupport/service_fixture.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;

namespace {
class ServiceApi : public ServiceTest
{
protected:
    // Gives the message of the exception that the request threw, or an empty string when it
    // succeeded, so an expected failure text must not be empty.
    std::string jsonFailure(QString method = "GET", QString path = "/kestrix/catalog")
    {
        try {
            runTask(account().request(method, path));
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }
    // Keeps a task that was started inside the onProtect hook, so the test can run it to its end
    // after the hook has returned. Empty until the hook has fired.
    std::optional<QCoro::Task<>> runTaskLater;
};

// One row of the answer table. A non-empty failure makes the test expect an exception with that
// text; otherwise result is compared with the dumped JSON.
struct AnswerCase
{
    const char *name;
    int status;
    QByteArray body;
    std::string result;  // compact JSON of the result, when it succeeds
    std::string failure; // message, when it fails
};

class ServiceAnswers : public ServiceApi, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(ServiceAnswers, BecomeObjectsOrFailures)
{
    const AnswerCase &c = GetParam();
    service->setFault("GET", "/kestrix/catalog",
                      ServiceFault{ServiceReply::raw(c.status, c.body), 0, false, -1});
    if (!c.failure.empty()) {
        EXPECT_EQ(jsonFailure(), c.failure);
        return;
    }
    // The comparison is on text, so key order counts: {"b":1,"a":[2]} has to come back with b
    // first, as it arrived, and not sorted.
    EXPECT_EQ(runTask(account().request("GET", "/kestrix/catalog")).dump(), c.result);
}

// Valid JSON as a whole, 6 + 600000 + 2 bytes long. Cut at 512000 bytes it ends after 511994 x's,
// inside an open string, and can't be parsed.
const QByteArray cutInsideString = R"({"a":")" + QByteArray(600000, 'x') + R"("})";
// Also too long, but the first 512000 bytes are {} and 511998 spaces, which still parse.
const QByteArray cutInTrailingSpace = "{}" + QByteArray(600000, ' ');

// An empty 204 counts as an empty object. Any other status outside the successes fails by its
// number even with a readable body, as the 409 row shows, while 401 and 403 share one text. The
// names become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table,
                         ServiceAnswers,
                         ::testing::Values(AnswerCase{"no_content", 204, "", "{}", ""},
                                           AnswerCase{"object", 200, R"({"b":1,"a":[2]})",
                                                      R"({"b":1,"a":[2]})", ""},
                                           AnswerCase{"redirect_not_followed", 302, "", "", "HTTP 302"},
                                           AnswerCase{"unauthorized", 401, R"({"x":1})", "", "Unauthorized"},
                                           AnswerCase{"forbidden", 403, "", "", "Unauthorized"},
                                           AnswerCase{"conflict", 409, "{}", "", "HTTP 409"},
                                           AnswerCase{"server_error", 500, "", "", "HTTP 500"}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(ServiceApi, BodiesThatAreNotObjectsFail)
{
    // Each body comes with status 200, so only its content can make it fail: an array, a bare
    // string, an object that breaks off, a byte that is not valid UTF-8, and a string cut by the
    // size limit.
    for (const QByteArray &body : {QByteArray("[1]"), QByteArray("\"text\""), QByteArray("{\"a\":"),
                                   QByteArray("{\"a\":\"\xff\"}"), cutInsideString}) {
        service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::raw(200, body), 0, false, 1});
        EXPECT_THROW(runTask(account().request("GET", "/kestrix/catalog")), ResponseFormatError)
            << body.left(20).data();
    }
    // Only the first 512000 bytes are read: here they happen to be valid JSON.
    service->setFault("GET", "/kestrix/catalog",
                      ServiceFault{ServiceReply::raw(200, cutInTrailingSpace), 0, false, 1});
    EXPECT_EQ(runTask(account().request("GET", "/kestrix/catalog")).dump(), "{}");
}

TEST_F(ServiceApi, SendsBearerAndCompactJsonBody)
{
    signIn(*controller);
    // Read after signing in, since the token does not exist before.
    const QByteArray bearer = "Bearer " + account().accessToken()->toUtf8();
    // Signing in has sent requests of its own; without this the indexes 0 to 2 below would point
    // at those.
    service->received.clear();
    service->setFault("PUT", "/kestrix/activity", ServiceFault{ServiceReply::empty(), 0, false, 1});
    runTask(account().request("PUT", "/kestrix/activity", ordered_json{{"version", "1.1.6"}}, true));
    runTask(account().request("GET", "/kestrix/catalog", std::nullopt, true));
    // Without the last argument no token goes out, even though the account is signed in; the third
    // entry in the log checks that.
    runTask(account().request("GET", "/kestrix/catalog"));
    // Has to stop the test on a wrong count, because the lines below index into the log.
    ASSERT_EQ(service->received.size(), 3);
    EXPECT_EQ(service->received[0].header("authorization"), bearer);
    EXPECT_EQ(service->received[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(service->received[0].body, R"({"version":"1.1.6"})");
    EXPECT_EQ(service->received[1].header("authorization"), bearer);
    EXPECT_EQ(service->received[1].body, "");
    EXPECT_EQ(service->received[2].header("authorization"), "");
}

TEST_F(ServiceApi, ConnectionFailures)
{
    // Without the stand-in's CA the certificate is not trusted: only the system's CAs count.
    ServiceEndpoint untrusted = endpoint();
    untrusted.caFile.clear();
    bench().service().setEndpoint(untrusted);
    EXPECT_THROW(runTask(account().request("GET", "/kestrix/catalog")), HttpConnectionError);
    // The TLS handshake fails first, so no request reaches the service, and no header or token
    // does either.
    EXPECT_EQ(service->count("GET", "/kestrix/catalog"), 0);

    auto other = makeController(ServiceEndpoint{"127.0.0.1", 1, {}}); // nothing listens there
    EXPECT_THROW(runTask(other->account()->request("GET", "/kestrix/catalog")), HttpConnectionError);
}

TEST_F(ServiceApi, ShortStageLimitFailsASlowAnswer)
{
    // The limit runs in real time here: an answer held back for 1500 ms exceeds 300 ms, and the
    // later one of 100 ms stays below it.
    bench().service().limits.stage = 300ms;
    service->setFault("GET", "/kestrix/catalog", ServiceFault{std::nullopt, 1500, false, 1});
    EXPECT_THROW(runTask(account().request("GET", "/kestrix/catalog")), HttpTimeout);
    // A slow but timely answer passes.
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::empty(), 100, false, 1});
    EXPECT_EQ(runTask(account().request("GET", "/kestrix/catalog")).dump(), "{}");
}

TEST_F(ServiceApi, StalledAnswerEndsAfterSevenSeconds)
{
    // Declared before the controller that receives its address, so it is destroyed after it.
    ManualClock clock;
    auto timed = makeController(std::nullopt, &clock);
    service->setFault("POST", "/auth/login", ServiceFault{std::nullopt, 0, true, 1});
    auto login = timed->account()->request("POST", "/auth/login", ordered_json::object());
    // The clock may move only once the request is under way; the short spin after it lets events
    // that are still queued run before time jumps.
    ASSERT_TRUE(spinUntil([&] { return service->count("POST", "/auth/login") == 1; }));
    spin(50ms);
    // The limit is tested to the millisecond: at 6999 ms the task is still waiting, and one more
    // makes 7000 ms and ends it.
    clock.advance(6999ms);
    spin(50ms);
    EXPECT_FALSE(login.isReady());
    clock.advance(1ms);
    EXPECT_THROW(runTask(std::move(login)), HttpTimeout);
}

TEST(ServiceEndpoint, ParsesHostAndPort)
{
    struct Case
    {
        const char *text;
        const char *host; // nullptr: refused
        int port;
    };
    // A host without a port gives -1, and the brackets around an IPv6 address are dropped. Refused
    // are a port above 65535, a path and a user name.
    for (const Case &c :
         {Case{"127.0.0.1:47443", "127.0.0.1", 47443}, Case{"api.example.com", "api.example.com", -1},
          Case{"[::1]:8443", "::1", 8443}, Case{"host:99999", nullptr, 0}, Case{"host/path", nullptr, 0},
          Case{"user@host", nullptr, 0}}) {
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
    // 25 resolvers, of which numbers 0, 5, 10, 15 and 20 have an unreadable address. The limit of
    // 20 counts entries read and not entries kept: R0 to R19 minus four gives 16, ending with R19.
    // Counting kept entries would give 20, ending with R24.
    ordered_json resolvers = ordered_json::array();
    for (int i = 0; i < 25; ++i)
        resolvers.push_back(
            {{"name", "R" + std::to_string(i)},
             {"addresses", {i % 5 == 0 ? "not-an-address" : "1.1.1." + std::to_string(i + 1)}}});
    // The second game has a number as its name; it is dropped alone and does not spoil the first.
    ordered_json games = {{{"name", "Game"}, {"exe", "Game.EXE"}, {"host", "game.example.com"}},
                          {{"name", 5}}};
    service->setFault(
        "GET", "/kestrix/catalog",
        ServiceFault{ServiceReply::json({{"games", games}, {"resolvers", resolvers}}), 0, false, 1});
    runTask(account().syncCatalog());
    ASSERT_EQ(controller->games()->catalogGames().size(), 1);
    // The program name is stored in lower case and without its extension: Game.EXE becomes game.
    EXPECT_EQ(controller->games()->catalogGames()[0].exe, "game");
    ASSERT_EQ(controller->dns()->catalogResolvers().size(), 16); // 20 read, 4 of them refused
    EXPECT_EQ(controller->dns()->catalogResolvers().back().name, "R19");

    // All games refused and no resolvers: both lists stay.
    ordered_json refused = ordered_json::object();
    refused["games"] = ordered_json::array({ordered_json{{"name", ""}}});
    refused["resolvers"] = ordered_json::array();
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::json(refused), 0, false, 1});
    runTask(account().syncCatalog());
    EXPECT_EQ(controller->games()->catalogGames().size(), 1);
    EXPECT_EQ(controller->dns()->catalogResolvers().size(), 16);

    // Failures are silent; "games" read before a bad "resolvers" stays.
    service->setFault("GET", "/kestrix/catalog",
                      ServiceFault{ServiceReply::json({{"resolvers", "x"}}), 0, false, 1});
    // runTask() would rethrow, so this line alone already checks that syncCatalog() keeps the
    // failure to itself.
    runTask(account().syncCatalog());
    service->setFault("GET", "/kestrix/catalog", ServiceFault{ServiceReply::error(500, "x"), 0, false, 1});
    runTask(account().syncCatalog());
    EXPECT_EQ(controller->dns()->catalogResolvers().size(), 16);
}

TEST_F(ServiceApi, StandInCatalogueIsRead)
{
    runTask(account().syncCatalog());
    EXPECT_EQ(controller->games()->catalogGames().size(), 4);
    EXPECT_FALSE(controller->dns()->catalogResolvers().isEmpty());
}

// ---------------------------------------------------------------- usage reports and renewal

TEST_F(ServiceApi, ConcurrentReportsShareOneRenewal)
{
    // The subject is kept to show that a renewal changes the tokens but not whose account it is.
    const QString sub = signIn(*controller);
    const QString oldRefresh = *account().refreshToken();
    controller->settings()->setShareUsage(true);
    service->expireAccessTokens();
    // Both reports start before either is run to its end, so both are refused for the same expired
    // token. The second must wait for the first one's renewal, since a refresh token is spent by
    // its first use.
    auto first = account().reportUsage();
    auto second = account().reportUsage();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 4); // two refused, two repeated
    EXPECT_EQ(service->activityOf(sub).value("version", ""), "1.1.6");
    EXPECT_NE(account().refreshToken(), oldRefresh);
    EXPECT_EQ(account().subject(), sub);
    // The renewal is over: the next refused report starts a new one.
    service->expireAccessTokens();
    runTask(account().reportUsage());
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 2);
}

TEST_F(ServiceApi, ConsentOffDuringRenewalDoesNotRepeatTheReport)
{
    signIn(*controller);
    controller->settings()->setShareUsage(true);
    service->expireAccessTokens();
    // The delay of 400 ms keeps the renewal open long enough for consent to be withdrawn while it
    // runs.
    service->setFault("POST", "/auth/refresh", ServiceFault{std::nullopt, 400, false, 1});
    auto report = account().reportUsage();
    ASSERT_TRUE(spinUntil([&] { return service->count("POST", "/auth/refresh") == 1; }));
    // This DELETE carries the expired token too. It is refused, joins the renewal already running
    // and is repeated, which makes two DELETE calls and still one renewal.
    runTask(account().consentTask(false));
    runTask(std::move(report));
    EXPECT_FALSE(controller->settings()->shareUsage());
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    // Only the refused first PUT: the report looks at consent again after the renewal, or it would
    // recreate the activity just deleted.
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 1);
    EXPECT_EQ(service->count("DELETE", "/kestrix/activity"), 2);
    EXPECT_TRUE(bench().message().isEmpty());
}

TEST_F(ServiceApi, RefusedWithoutRefreshTokenOrWhenRenewalFails)
{
    // Signed out: the service refuses the call and there is nothing to renew with.
    EXPECT_EQ(failureOf(account().activity("PUT", ordered_json{{"version", "1"}})), "Unauthorized");
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 0);

    // A session the service does not know: one renewal, refused; the session stays.
    const ordered_json unknown = {{"accessToken", "e30.eyJzdWIiOiJnaG9zdCJ9.c2ln"},
                                  {"refreshToken", "spent"}};
    runTask(account().acceptAccount(unknown));
    EXPECT_EQ(failureOf(account().activity("PUT", ordered_json{{"version", "1"}})), "Unauthorized");
    // The count was 0 above, so this one renewal belongs to the unknown session, and its refusal
    // does not start another.
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_EQ(account().refreshToken(), "spent"); // a failed renewal does not sign out
}

TEST_F(ServiceApi, ConsentSwitch)
{
    // On while signed out: nothing is sent, nothing shown.
    runTask(account().consentTask(true));
    EXPECT_TRUE(controller->settings()->shareUsage());
    EXPECT_TRUE(service->received.isEmpty());

    const QString sub = signIn(*controller);
    // Switching on while signed in sends the report at once, and switching off removes it from the
    // service again.
    runTask(account().consentTask(true));
    EXPECT_EQ(service->activityOf(sub).value("version", ""), "1.1.6");
    runTask(account().consentTask(false));
    EXPECT_TRUE(service->activityOf(sub).is_null());
    EXPECT_TRUE(bench().message().isEmpty());

    service->setFault("DELETE", "/kestrix/activity",
                      ServiceFault{ServiceReply::error(500, "down"), 0, false, 1});
    // Consent is off already, and the call still sends a DELETE. When that fails, the user is told
    // that reports are off but the earlier one could not be deleted for now.
    runTask(account().consentTask(false));
    EXPECT_EQ(bench().message(), QStringLiteral("ارسال آمار خاموش است. حذف گزارش قبلی فعلاً ممکن نبود."));
}

TEST_F(ServiceApi, SignOutDuringRenewalIsNotUndone)
{
    signIn(*controller);
    controller->settings()->setShareUsage(true);
    service->expireAccessTokens();
    // The renewal's session is being sealed when the user signs out.
    onProtect = [this] {
        onProtect = nullptr;
        // Sign-out begins while the renewal is still saving its session, the moment when a late
        // write could bring the account back.
        runTaskLater = account().logoutTask();
    };
    runTask(account().reportUsage());
    // Shows that the hook ran at all; without it the next line would read an empty optional.
    ASSERT_TRUE(runTaskLater.has_value());
    runTask(std::move(*runTaskLater));
    // File work may outlast the tasks, so it has to finish before the check that account.dpapi is
    // gone.
    filesSettled();
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);
    EXPECT_FALSE(account().signedIn());
    EXPECT_FALSE(account().refreshToken());
    EXPECT_FALSE(dataFileExists("account.dpapi"));
    // The refused report is not repeated once the user has signed out.
    EXPECT_EQ(service->count("PUT", "/kestrix/activity"), 1);
}

// A renewal whose answer came back keeps its new refresh token even when the program is shutting
// down: the service has spent the old one.
TEST_F(ServiceApi, RenewalAnsweredDuringShutdownIsSaved)
{
    signIn(*controller);
    controller->settings()->setShareUsage(true);
    service->expireAccessTokens();
    onProtect = [this] {
        onProtect = nullptr;
        // The shutdown comes after the service's answer and before the new session is on disk.
        controller->dispose();
    };
    runTask(account().reportUsage());
    filesSettled();
    EXPECT_EQ(service->count("POST", "/auth/refresh"), 1);

    // A second controller that loads the saved session, as the next start of the program would.
    auto next = makeController();
    runTask(next->initTask());
    EXPECT_TRUE(next->account()->signedIn()); // restored with the renewed token
}
} // namespace
