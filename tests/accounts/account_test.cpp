#include "accounts/accounts_fixture.h"
#include "core/profile_store.h"

#include <QDir>

namespace {
// JWT parts carry no trailing "=" signs, so they are dropped here. For example, 13 bytes would
// encode to 20 characters ending in "==" and give 18.
QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The first and last parts are the same for all tokens, so only the claims decide how a case ends.
QString token(const QByteArray &claims)
{
    return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims) + ".c2ln";
}

// Builds the answer that _acceptAccount takes. Tests that care only about the access token leave
// the refresh token at its default.
ordered_json session(const QString &access, const QString &refresh = "refresh-1")
{
    return {{"accessToken", access.toStdString()}, {"refreshToken", refresh.toStdString()}};
}

// The longest subject that is accepted. The case "sixty_five" puts one more 'a' in front of it,
// which makes 65 characters and is refused.
const QString sixtyFour(64, 'a');

struct SubjectCase
{
    const char *name;
    QString token;
    // nullopt means that the token must give no subject at all. It differs from an empty string,
    // so one comparison checks both the refusal and the text.
    std::optional<QString> sub;
};

class TokenSubject : public ::testing::TestWithParam<SubjectCase>
{
};

TEST_P(TokenSubject, IsReadFromTheMiddlePart)
{
    EXPECT_EQ(accessTokenSubject(GetParam().token), GetParam().sub);
}

// A subject is read only from exactly three parts whose middle one is a JSON object with a string
// "sub" of 1 to 64 characters. "two_parts" and "four_parts" hold readable claims in second place,
// so only the number of parts can refuse them. The subject goes into the file name
// "profiles-<sub>.dpapi", where a "/" would change the path.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenSubject,
    ::testing::Values(
        SubjectCase{"plain", token(R"({"sub":"u_1-A"})"), "u_1-A"},
        // {"sub":"ab"} is 12 bytes: no padding; {"sub":"abc"} is 13 bytes: its Base64 lacks "==".
        SubjectCase{"unpadded", token(R"({"sub":"abc"})"), "abc"},
        SubjectCase{"sixty_four", token(QByteArray(R"({"sub":")") + sixtyFour.toLatin1() + R"("})"), sixtyFour},
        SubjectCase{"sixty_five", token(QByteArray(R"({"sub":"a)") + sixtyFour.toLatin1() + R"("})"), std::nullopt},
        SubjectCase{"dot", token(R"({"sub":"a.b"})"), std::nullopt},
        SubjectCase{"slash", token(R"({"sub":"a/b"})"), std::nullopt},
        SubjectCase{"empty", token(R"({"sub":""})"), std::nullopt},
        SubjectCase{"number", token(R"({"sub":7})"), std::nullopt},
        SubjectCase{"not_object", token(R"(["u1"])"), std::nullopt},
        SubjectCase{"two_parts", "e30." + base64url(R"({"sub":"u1"})"), std::nullopt},
        SubjectCase{"four_parts", token(R"({"sub":"u1"})") + ".x", std::nullopt},
        SubjectCase{"bad_base64", "a.!!!!.c", std::nullopt},
        SubjectCase{"bad_json", token("{sub"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccountsTest, ProtectedFilesRoundTrip)
{
    runTask(controller->_protect("secret.dpapi", ordered_json{{"k", "v"}}));
    QFile file(data.dataDir() + "/secret.dpapi");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Unsealed JSON would show the key with its quotes in the file.
    EXPECT_FALSE(file.readAll().contains("\"k\""));
    EXPECT_EQ(runTask(controller->_unprotect("secret.dpapi"))->dump(), R"({"k":"v"})");
    EXPECT_FALSE(runTask(controller->_unprotect("missing.dpapi")));

    // With sealing refused the two directions differ: _protect fails and leaves no file behind,
    // while _unprotect gives nullopt even for the intact file written above. A caller therefore
    // gets the same result for a missing file and an unreadable one.
    refuseSealing = true;
    EXPECT_EQ(failureOf(controller->_protect("other.dpapi", ordered_json::object())), "DPAPI unavailable");
    EXPECT_FALSE(dataFileExists("other.dpapi"));
    EXPECT_FALSE(runTask(controller->_unprotect("secret.dpapi")));
}

TEST_F(AccountsTest, RefusedSessionLeavesThePreviousOne)
{
    runTask(controller->_acceptAccount(session(token(R"({"sub":"first"})"))));
    ASSERT_EQ(controller->accountSub, "first");
    // The four answers are an access token without three parts, a subject with a slash, an access
    // token that is a number, and a missing refresh token. Each must be refused before memory or
    // the sealed file changes.
    for (const ordered_json &answer :
         {session("a.b"), session(token(R"({"sub":"a/b"})")), ordered_json{{"accessToken", 1}, {"refreshToken", "r"}},
          ordered_json{{"accessToken", token(R"({"sub":"x"})").toStdString()}}}) {
        EXPECT_EQ(failureOf(controller->_acceptAccount(answer)), "Invalid account") << answer.dump();
        EXPECT_EQ(controller->accountSub, "first");
        EXPECT_EQ(controller->refreshToken, "refresh-1");
    }
    // Only the refresh token is kept on disk, so a later start needs the service to get an access
    // token.
    EXPECT_EQ(runTask(controller->_unprotect("account.dpapi"))->dump(), R"({"refreshToken":"refresh-1"})");
}

TEST_F(AccountsTest, SameAccountKeepsItsRoutesAnotherLoadsItsOwn)
{
    runTask(controller->_acceptAccount(session(token(R"({"sub":"alpha"})"))));
    const ProxyProfile route = ProxyProfile::parse("trojan://secret@alpha.example.com:443#A").front();
    // This route is set in memory and never saved, so loading the store again would lose it.
    controller->profiles = {route};
    // The extra claim changes the token's text but not its subject, which shows that the subject
    // alone decides whether it is the same account.
    runTask(controller->_acceptAccount(session(token(R"({"sub":"alpha","n":2})"), "refresh-2")));
    ASSERT_EQ(controller->profiles.size(), 1);
    EXPECT_EQ(controller->profiles.front(), route); // the same object: nothing was reloaded
    EXPECT_EQ(controller->refreshToken, "refresh-2");

    // No store was ever written for "beta", so its list starts empty instead of taking over the
    // route of "alpha".
    runTask(controller->_acceptAccount(session(token(R"({"sub":"beta"})"))));
    EXPECT_TRUE(controller->profiles.isEmpty());
    EXPECT_EQ(controller->accountSub, "beta");
}

TEST_F(AccountsTest, LegacyStoreIsMigratedOnlyOnRestore)
{
    const QList<ProxyProfile> routes = ProxyProfile::parse("trojan://one@a.example.com:443#One\n"
                                                           "trojan://two@b.example.com:443#Two");
    // The legacy store is a bare array of routes that belongs to no account.
    ordered_json legacy = ordered_json::array();
    for (const ProxyProfile &p : routes)
        legacy.push_back(storedRoute(p));
    runTask(controller->_protect("profiles.dpapi", legacy));

    // A normal sign-in never reads the legacy store.
    const QString sub = signIn(*controller);
    EXPECT_TRUE(controller->profiles.isEmpty());
    EXPECT_FALSE(dataFileExists("profiles-" + sub + ".dpapi"));

    // The next start restores the session and migrates.
    auto restarted = makeController();
    runTask(restarted->initTask());
    ASSERT_EQ(restarted->accountSub, sub);
    ASSERT_EQ(restarted->profiles.size(), 2);
    EXPECT_EQ(restarted->profiles[1].tag, "Two");
    EXPECT_TRUE(dataFileExists("profiles.dpapi"));
    const std::optional<ordered_json> migrated = runTask(restarted->_unprotect("profiles-" + sub + ".dpapi"));
    ASSERT_TRUE(migrated && migrated->is_array());
    // The text is compared, so the order of the routes and of their keys has to survive the
    // migration too.
    EXPECT_EQ(migrated->dump(), legacy.dump());

    // Later starts read the account's own store only.
    runTask(restarted->_protect("profiles.dpapi", ordered_json::array()));
    auto third = makeController();
    runTask(third->initTask());
    EXPECT_EQ(third->profiles.size(), 2);
}

TEST_F(AccountsTest, SignInWorkflows)
{
    const QString connected = QStringLiteral("حساب Ferrowin متصل شد.");
    // Leaves an account at the service that the e-mail logins below can use.
    signIn(*controller, "mail_user");
    runTask(controller->logoutTask());

    runTask(controller->loginTask("mail_user@example.com", "wrong-password"));
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->noticeKind, KestrixNoticeKind::error); // the runner's generic notice

    runTask(controller->loginTask("mail_user@example.com", "long-enough-1"));
    EXPECT_TRUE(controller->signedIn());
    EXPECT_EQ(controller->message, connected);
    runTask(controller->logoutTask());

    // A code request is refused while another workflow runs, and then sent.
    controller->busy = true;
    // The task reports this refusal by returning false, not by failing.
    EXPECT_FALSE(runTask(controller->requestOtpTask("09121234567")));
    controller->busy = false;
    // Has to be checked before the next call, which does send a request.
    EXPECT_EQ(service->count("POST", "/auth/otp/request"), 0);
    ASSERT_TRUE(runTask(controller->requestOtpTask("09121234567")));
    EXPECT_EQ(controller->message, QStringLiteral("کد پیامکی ارسال شد."));
    const QString code = service->lastCode("09121234567");
    runTask(controller->registerWithPhoneTask("phone_user", "09121234567", code));
    EXPECT_EQ(controller->message, QStringLiteral("حساب Ferrowin ساخته شد و وارد شدی."));
    EXPECT_TRUE(controller->signedIn());
    // Copied now because signing out clears accountSub. The login by code below must lead back to
    // this same account.
    const QString sub = *controller->accountSub;
    runTask(controller->logoutTask());

    ASSERT_TRUE(runTask(controller->requestOtpTask("09121234567")));
    runTask(controller->loginWithOtpTask("09121234567", service->lastCode("09121234567")));
    EXPECT_EQ(controller->accountSub, sub);
    EXPECT_EQ(controller->message, connected);
    // Relies on the login being the last request the service received.
    const ordered_json sent = ordered_json::parse(service->received.constLast().body.toStdString());
    EXPECT_EQ(sent.dump(), R"({"phone":"09121234567","code":")" + service->lastCode("09121234567").toStdString() + "\"}");
}

TEST_F(AccountsTest, RegistrationSendsTheSourceAndSignsIn)
{
    runTask(controller->registerWithEmailTask("new_user", "new@example.com", "long-enough-1"));
    EXPECT_EQ(controller->message,
              QStringLiteral("حساب ساخته شد. پیوند تأیید ایمیل را از صندوق ورودی‌ات باز کن."));
    EXPECT_TRUE(controller->signedIn());
    EXPECT_TRUE(dataFileExists("account.dpapi"));
    // Registration is the first request of this test. The text comparison also fixes the order of
    // the fields.
    const ordered_json body = ordered_json::parse(service->received.front().body.toStdString());
    EXPECT_EQ(body.dump(), R"({"username":"new_user","email":"new@example.com","password":"long-enough-1",)"
                           R"("source":{"landingPath":"/download/kestrix","utmSource":"ferrowin-kestrix",)"
                           R"("utmMedium":"desktop"}})");
    runTask(controller->logoutTask());

    // The same username again: the stand-in answers 409.
    runTask(controller->registerWithEmailTask("new_user", "other@example.com", "long-enough-1"));
    EXPECT_EQ(controller->message, QStringLiteral("این نام کاربری، ایمیل یا شماره قبلاً ثبت شده است."));
    EXPECT_FALSE(controller->signedIn());

    // Created, but the session cannot be sealed.
    refuseSealing = true;
    // The service creates the account and only storing the session fails. The notice therefore
    // sends the user to the login, since registering again would be answered with 409.
    runTask(controller->registerWithEmailTask("third_user", "third@example.com", "long-enough-1"));
    EXPECT_EQ(controller->message,
              QStringLiteral("حساب ساخته شد، اما نشست روی این کامپیوتر ذخیره نشد. از بخش ورود دوباره وارد شو."));
    EXPECT_FALSE(controller->signedIn());
}

TEST_F(AccountsTest, RegistrationRefusalsHaveTheirNotices)
{
    struct Case
    {
        int status;
        QString notice;
    };
    const QString invalid = QStringLiteral("اطلاعات ثبت‌نام یا کد پیامکی معتبر نیست.");
    // 400, 401 and 403 share one notice about the entered data, while 429 and 500 have their own.
    for (const Case &c : {Case{400, invalid}, Case{401, invalid}, Case{403, invalid},
                          Case{429, QStringLiteral("تعداد تلاش‌ها زیاد شده است. کمی بعد دوباره امتحان کن.")},
                          Case{500, QStringLiteral("ثبت‌نام انجام نشد. وضعیت اینترنت را بررسی کن و دوباره تلاش کن.")}}) {
        service->setFault("POST", "/auth/register", ServiceFault{ServiceReply::error(c.status, "x"), 0, false, 1});
        runTask(controller->registerWithPhoneTask("someone", "09121112222", "12345"));
        EXPECT_EQ(controller->message, c.notice) << c.status;
        // The next case uses the same controller, so the flag must be clear again after a refusal.
        EXPECT_FALSE(controller->busy);
        EXPECT_FALSE(controller->signedIn());
    }
}

TEST_F(AccountsTest, SignOutWhileTheServiceIsDown)
{
    signIn(*controller);
    // Gives the sign-out something to clear: a route, an active route and a shown overlay.
    controller->profiles = ProxyProfile::parse("trojan://x@a.example.com:443#A");
    controller->activeProfile = controller->profiles.front();
    controller->overlayShown = true;
    ASSERT_TRUE(dataFileExists("account.dpapi"));
    controller->serviceEndpoint.port = 1; // nothing answers
    // The local sign-out must finish although the service cannot be reached.
    runTask(controller->logoutTask());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_FALSE(controller->refreshToken || controller->accountSub);
    EXPECT_TRUE(controller->profiles.isEmpty());
    EXPECT_FALSE(controller->activeProfile);
    EXPECT_FALSE(controller->overlayShown);
    EXPECT_FALSE(dataFileExists("account.dpapi"));
    EXPECT_EQ(controller->message, QStringLiteral("از حساب خارج شدی."));
    // Clearing overlayShown is not enough: the host has to be called as well.
    EXPECT_TRUE(hostCalls.contains("overlay"));
}

TEST_F(AccountsTest, RestoreKeepsTheSavedSessionWhenTheServiceIsDown)
{
    const QString sub = signIn(*controller);
    // From here on only the sealed file carries the session.
    controller.reset();
    auto offline = makeController();
    offline->serviceEndpoint.port = 1;
    runTask(offline->initTask());
    // The start completes even when the session cannot be restored.
    EXPECT_TRUE(offline->ready);
    EXPECT_FALSE(offline->signedIn());
    // A failed connection does not show that the session is invalid, so the file stays for a later
    // start.
    EXPECT_TRUE(dataFileExists("account.dpapi"));

    auto online = makeController();
    runTask(online->initTask());
    EXPECT_EQ(online->accountSub, sub);
}
} // namespace
