/*
 * Tests sessions from the token to the stored files: reading the subject, accepting and refusing
 * sessions, loading routes per account, the sign-in, registration and sign-out workflows, and
 * disposal in the middle of them. Tokens are built by token() and session(), and tasks run to
 * their end through runTask(). A program restart is played by makeController() followed by
 * initTask(): the new controller finds the files that the earlier one wrote. Failures come from
 * faults set on the service, a dead endpoint or the fixture's hooks.
 */
#include "routes/route_store.h"
#include "testsupport/service_fixture.h"

#include <QDir>
#include <QFile>

namespace {
QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Only the middle part depends on the claims; the outer two are fixed text, so tokens differ in
// nothing but what accessTokenSubject() reads.
QString token(const QByteArray &claims)
{
    return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims) + ".c2ln";
}

// A braced list whose items are all pairs starting with a string becomes a JSON object in
// nlohmann::json. The default refresh token is the one the refused-session test expects to find
// afterwards.
ordered_json session(const QString &access, const QString &refresh = "refresh-1")
{
    return {{"accessToken", access.toStdString()}, {"refreshToken", refresh.toStdString()}};
}

const QString sixtyFour(64, 'a');

struct SubjectCase
{
    // Ends up in the test's name, where GoogleTest wants letters, digits and underscores, and has
    // to be unique in the table.
    const char *name;
    QString token;
    std::optional<QString> sub;
};

class TokenSubject : public ::testing::TestWithParam<SubjectCase>
{
};

TEST_P(TokenSubject, IsReadFromTheMiddlePart)
{
    EXPECT_EQ(accessTokenSubject(GetParam().token), GetParam().sub);
}

// A subject is accepted up to 64 characters; sixty_five puts one more "a" before the same 64. Dot
// and slash are refused, which matters because the subject becomes part of a file name such as
// profiles-alpha.dpapi. two_parts and four_parts carry valid claims, so it is the number of parts
// alone that refuses them.
INSTANTIATE_TEST_SUITE_P(
    Table,
    TokenSubject,
    ::testing::Values(
        SubjectCase{"plain", token(R"({"sub":"u_1-A"})"), "u_1-A"},
        // {"sub":"ab"} is 12 bytes: no padding; {"sub":"abc"} is 13 bytes: its Base64 lacks "==".
        SubjectCase{"unpadded", token(R"({"sub":"abc"})"), "abc"},
        SubjectCase{"sixty_four", token(QByteArray(R"({"sub":")") + sixtyFour.toLatin1() + R"("})"),
                    sixtyFour},
        SubjectCase{"sixty_five", token(QByteArray(R"({"sub":"a)") + sixtyFour.toLatin1() + R"("})"),
                    std::nullopt},
        SubjectCase{"dot", token(R"({"sub":"a.b"})"), std::nullopt},
        SubjectCase{"slash", token(R"({"sub":"a/b"})"), std::nullopt},
        SubjectCase{"empty", token(R"({"sub":""})"), std::nullopt},
        SubjectCase{"number", token(R"({"sub":7})"), std::nullopt},
        SubjectCase{"not_object", token(R"(["u1"])"), std::nullopt},
        SubjectCase{"two_parts", "e30." + base64url(R"({"sub":"u1"})"), std::nullopt},
        SubjectCase{"four_parts", token(R"({"sub":"u1"})") + ".x", std::nullopt},
        SubjectCase{"bad_base64", "a.!!!!.c", std::nullopt},
        SubjectCase{"bad_json", token("{sub"), std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

using AccountsTest = ServiceTest;

TEST_F(AccountsTest, RefusedSessionLeavesThePreviousOne)
{
    runTask(account().acceptAccount(session(token(R"({"sub":"first"})"))));
    ASSERT_EQ(account().subject(), "first");
    // Four ways to be refused: a token of two parts, a subject with a slash, an access token that
    // is a number, and a missing refresh token. Each must fail before anything of the earlier
    // session is replaced, in memory or on disk.
    for (const ordered_json &answer :
         {session("a.b"), session(token(R"({"sub":"a/b"})")),
          ordered_json{{"accessToken", 1}, {"refreshToken", "r"}},
          ordered_json{{"accessToken", token(R"({"sub":"x"})").toStdString()}}}) {
        EXPECT_EQ(failureOf(account().acceptAccount(answer)), "Invalid account") << answer.dump();
        EXPECT_EQ(account().subject(), "first");
        EXPECT_EQ(account().refreshToken(), "refresh-1");
    }
    // The file holds the refresh token alone; the access token is not stored, so a start has to
    // ask the service for a new one.
    EXPECT_EQ(runTask(bench().sealed().unprotect("account.dpapi"))->dump(),
              R"({"refreshToken":"refresh-1"})");
}

TEST_F(AccountsTest, SameAccountKeepsItsRoutesAnotherLoadsItsOwn)
{
    runTask(account().acceptAccount(session(token(R"({"sub":"alpha"})"))));
    ASSERT_EQ(runTask(routes().addProxy(parseProfiles("trojan://secret@alpha.example.com:443#A"))), 1);
    const ProxyProfile route = routes().profiles().front();
    // Without its file the store would read back empty: a route left shows nothing was reloaded.
    ASSERT_TRUE(QFile::remove(bench().files().path("profiles-alpha.dpapi")));
    // The extra claim makes this a different token for the same subject, as after a refresh.
    runTask(account().acceptAccount(session(token(R"({"sub":"alpha","n":2})"), "refresh-2")));
    ASSERT_EQ(routes().profiles().size(), 1);
    EXPECT_EQ(routes().profiles().front(), route);
    EXPECT_EQ(account().refreshToken(), "refresh-2");

    // This writes the store again from the list in memory, so the removed file returns with both A
    // and A2, which the last step counts.
    ASSERT_EQ(runTask(routes().addProxy(parseProfiles("trojan://second@alpha.example.com:443#A2"))), 1);
    runTask(account().acceptAccount(session(token(R"({"sub":"beta"})"))));
    EXPECT_TRUE(routes().profiles().isEmpty());
    EXPECT_EQ(account().subject(), "beta");

    // Back to the first: its own store, read anew.
    runTask(account().acceptAccount(session(token(R"({"sub":"alpha"})"))));
    ASSERT_EQ(routes().profiles().size(), 2);
    EXPECT_EQ(routes().profiles().front().tag, "A");
}

TEST_F(AccountsTest, LegacyStoreIsMigratedOnlyOnRestore)
{
    const QList<ProxyProfile> legacyRoutes = parseProfiles("trojan://one@a.example.com:443#One\n"
                                                           "trojan://two@b.example.com:443#Two");
    ordered_json legacy = ordered_json::array();
    for (const ProxyProfile &p : legacyRoutes)
        legacy.push_back(storedRoute(p));
    runTask(bench().sealed().protect("profiles.dpapi", legacy));

    // A normal sign-in never reads the legacy store.
    const QString sub = signIn(*controller);
    EXPECT_TRUE(routes().profiles().isEmpty());
    EXPECT_FALSE(dataFileExists("profiles-" + sub + ".dpapi"));

    // The next start restores the session and migrates.
    auto restarted = makeController();
    runTask(restarted->initTask());
    ASSERT_EQ(restarted->account()->subject(), sub);
    ASSERT_EQ(restarted->routes()->profiles().size(), 2);
    EXPECT_EQ(restarted->routes()->profiles()[1].tag, "Two");
    // Migration copies the routes and leaves the legacy file in place.
    EXPECT_TRUE(dataFileExists("profiles.dpapi"));
    const std::optional<ordered_json> migrated =
        runTask(restarted->workbench()->sealed().unprotect("profiles-" + sub + ".dpapi"));
    ASSERT_TRUE(migrated && migrated->is_array());
    // ordered_json keeps the order of keys, so equal dumps mean the same routes in the same order
    // with the same layout.
    EXPECT_EQ(migrated->dump(), legacy.dump());

    // Later starts read the account's own store only.
    runTask(restarted->workbench()->sealed().protect("profiles.dpapi", ordered_json::array()));
    auto third = makeController();
    runTask(third->initTask());
    // With the legacy store now an empty array, a start that took its routes from there could not
    // show two.
    EXPECT_EQ(third->routes()->profiles().size(), 2);
}

TEST_F(AccountsTest, SignInWorkflows)
{
    const QString connected = QStringLiteral("حساب Ferrowin متصل شد.");
    signIn(*controller, "mail_user");
    runTask(account().logoutTask());

    runTask(account().loginTask("mail_user@example.com", "wrong-password"));
    EXPECT_FALSE(account().signedIn());
    EXPECT_EQ(bench().noticeKind(), KestrixNoticeKind::error); // the runner's generic notice

    runTask(account().loginTask("mail_user@example.com", "long-enough-1"));
    EXPECT_TRUE(account().signedIn());
    EXPECT_EQ(bench().message(), connected);
    runTask(account().logoutTask());

    // A code request is refused while another workflow runs, and then sent.
    {
        BusyRunner busy(bench());
        EXPECT_FALSE(runTask(account().requestOtpTask("09121234567")));
    }
    EXPECT_EQ(service->count("POST", "/auth/otp/request"), 0);
    ASSERT_TRUE(runTask(account().requestOtpTask("09121234567")));
    EXPECT_EQ(bench().message(), QStringLiteral("کد پیامکی ارسال شد."));
    const QString code = service->lastCode("09121234567");
    runTask(account().registerWithPhoneTask("phone_user", "09121234567", code));
    EXPECT_EQ(bench().message(), QStringLiteral("حساب Ferrowin ساخته شد و وارد شدی."));
    EXPECT_TRUE(account().signedIn());
    // Taken by value now, since signing out clears the subject that the phone sign-in below is
    // compared with.
    const QString sub = *account().subject();
    runTask(account().logoutTask());

    ASSERT_TRUE(runTask(account().requestOtpTask("09121234567")));
    runTask(account().loginWithOtpTask("09121234567", service->lastCode("09121234567")));
    EXPECT_EQ(account().subject(), sub);
    EXPECT_EQ(bench().message(), connected);
    // Reads the last request, so the login must be the final thing sent; any request made after it
    // would break this check.
    const ordered_json sent = ordered_json::parse(service->received.constLast().body.toStdString());
    EXPECT_EQ(sent.dump(),
              R"({"phone":"09121234567","code":")" + service->lastCode("09121234567").toStdString() + "\"}");
}

TEST_F(AccountsTest, RegistrationSendsTheSourceAndSignsIn)
{
    runTask(account().registerWithEmailTask("new_user", "new@example.com", "long-enough-1"));
    EXPECT_EQ(
        bench().message(),
        QStringLiteral(
            "حساب ساخته شد. پیوند تأیید ایمیل را از صندوق ورودی‌ات باز کن."));
    EXPECT_TRUE(account().signedIn());
    EXPECT_TRUE(dataFileExists("account.dpapi"));
    // front() is the first request of the test, so nothing may be sent ahead of the registration.
    const ordered_json body = ordered_json::parse(service->received.front().body.toStdString());
    EXPECT_EQ(body.dump(), R"({"username":"new_user","email":"new@example.com","password":"long-enough-1",)"
                           R"("source":{"landingPath":"/download/kestrix","utmSource":"ferrowin-kestrix",)"
                           R"("utmMedium":"desktop"}})");
    runTask(account().logoutTask());

    // The same username again: the stand-in answers 409.
    runTask(account().registerWithEmailTask("new_user", "other@example.com", "long-enough-1"));
    EXPECT_EQ(bench().message(), QStringLiteral("این نام کاربری، ایمیل یا شماره قبلاً ثبت شده است."));
    EXPECT_FALSE(account().signedIn());

    // Created, but the session cannot be sealed.
    refuseSealing = true;
    // The service has created the account by the time sealing fails. The notice therefore asks the
    // user to sign in rather than to register again, which would meet the 409 shown above.
    runTask(account().registerWithEmailTask("third_user", "third@example.com", "long-enough-1"));
    EXPECT_EQ(
        bench().message(),
        QStringLiteral("حساب ساخته شد، اما نشست روی این کامپیوتر ذخیره نشد. از بخش ورود دوباره وارد شو."));
    EXPECT_FALSE(account().signedIn());
}

TEST_F(AccountsTest, RegistrationRefusalsHaveTheirNotices)
{
    struct Case
    {
        int status;
        QString notice;
    };
    const QString invalid =
        QStringLiteral("اطلاعات ثبت‌نام یا کد پیامکی معتبر نیست.");
    for (
        const Case &c :
        {Case{400, invalid}, Case{401, invalid}, Case{403, invalid},
         Case{
             429,
             QStringLiteral(
                 "تعداد تلاش‌ها زیاد شده است. کمی بعد دوباره امتحان کن.")},
         Case{
             500,
             QStringLiteral(
                 "ثبت‌نام انجام نشد. وضعیت اینترنت را بررسی کن و دوباره تلاش کن.")}}) {
        service->setFault("POST", "/auth/register",
                          ServiceFault{ServiceReply::error(c.status, "x"), 0, false, 1});
        runTask(account().registerWithPhoneTask("someone", "09121112222", "12345"));
        EXPECT_EQ(bench().message(), c.notice) << c.status;
        // A refused workflow has to release the workbench; left busy, it would turn away the next
        // round before its request.
        EXPECT_FALSE(bench().busy());
        EXPECT_FALSE(account().signedIn());
    }
}

TEST_F(AccountsTest, SignOutWhileTheServiceIsDownClearsEveryService)
{
    auto offlineLater = makeController();
    signIn(*offlineLater);
    runTask(offlineLater->routes()->addProxy(parseProfiles("trojan://x@a.example.com:443#A")));
    int routeChanges = 0;
    QObject::connect(offlineLater->routes(), &RouteService::changed, [&] { ++routeChanges; });
    ASSERT_TRUE(dataFileExists("account.dpapi"));
    // Changed only after the sign-in and the added route, so that just the sign-out meets a dead
    // address.
    offlineLater->workbench()->service().setEndpoint(ServiceEndpoint{"127.0.0.1", 1, {}}); // nothing answers
    // Earlier calls are dropped, so an "overlay" entry found below was made after this point.
    hostCalls.clear();
    runTask(offlineLater->account()->logoutTask());
    EXPECT_FALSE(offlineLater->account()->signedIn());
    EXPECT_FALSE(offlineLater->account()->refreshToken() || offlineLater->account()->accessToken());
    EXPECT_TRUE(offlineLater->routes()->profiles().isEmpty());
    EXPECT_GT(routeChanges, 0);
    EXPECT_FALSE(dataFileExists("account.dpapi"));
    EXPECT_EQ(offlineLater->workbench()->message(), QStringLiteral("از حساب خارج شدی."));
    // The host call may arrive after the task has ended, so it is waited for instead of checked
    // once.
    EXPECT_TRUE(spinUntil([&] { return hostCalls.contains("overlay"); }));
}

TEST_F(AccountsTest, RestoreKeepsTheSavedSessionWhenTheServiceIsDown)
{
    const QString sub = signIn(*controller);
    controller.reset();
    auto offline = makeController(ServiceEndpoint{"127.0.0.1", 1, {}});
    runTask(offline->initTask());
    EXPECT_TRUE(offline->ready());
    EXPECT_FALSE(offline->account()->signedIn());
    // Failing to reach the service is no refusal of the session, so the refresh token must survive
    // for the next start.
    EXPECT_TRUE(dataFileExists("account.dpapi"));

    auto online = makeController();
    runTask(online->initTask());
    EXPECT_EQ(online->account()->subject(), sub);
}

// Disposal in the middle of a sign-in: the session file that was being written completes, and nothing
// is notified afterwards.
TEST_F(AccountsTest, DisposeDuringSignInKeepsTheWrittenSession)
{
    int notified = 0;
    QObject::connect(controller->account(), &AccountService::changed, [&] { ++notified; });
    QObject::connect(controller->workbench(), &Workbench::changed, [&] { ++notified; });
    onProtect = [this] {
        onProtect = nullptr;
        controller->dispose();
    };
    runTask(account().registerWithEmailTask("late_user", "late@example.com", "long-enough-1"));
    filesSettled();
    // Notifications sent until disposal and file writing are over are allowed; only what comes in
    // the 50 ms after this counts.
    const int afterDispose = notified;
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(notified, afterDispose);
    EXPECT_FALSE(account().signedIn());
    EXPECT_TRUE(dataFileExists("account.dpapi")); // the next start signs in with it

    auto next = makeController();
    runTask(next->initTask());
    EXPECT_TRUE(next->account()->signedIn());
}

// Disposal while the start-up restore waits for the service: the saved session stays for the next start.
TEST_F(AccountsTest, DisposeDuringTheRestoreKeepsTheSavedSession)
{
    signIn(*controller);
    controller.reset();
    service->setFault("POST", "/auth/refresh", ServiceFault{std::nullopt, 2000, false, 1});
    auto starting = makeController();
    // Held without being awaited: a QCoro task starts running when called, so the refresh request
    // goes out while the test keeps control.
    auto init = starting->initTask();
    // Disposing earlier would miss the case, since the restore must already be waiting for an
    // answer.
    ASSERT_TRUE(spinUntil([&] { return service->count("POST", "/auth/refresh") == 1; }));
    starting->dispose();
    // The task has to end even though its controller was disposed; it is moved because QCoro tasks
    // cannot be copied.
    runTask(std::move(init));
    EXPECT_FALSE(starting->ready());
    EXPECT_FALSE(starting->account()->signedIn());
    EXPECT_TRUE(dataFileExists("account.dpapi"));
}
} // namespace
