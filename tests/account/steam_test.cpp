/*
 * Checks sign-in with Steam from the local port up to the finished session. The flow opens a
 * browser with its port and a challenge, the service redirects to /steam on that port with a code,
 * and the flow trades the code for a session or, for an unknown player, asks for a phone number
 * and an SMS code first. Sockets, listener and flow share one event loop, so the tests wait by
 * spinning it and not by blocking. Time limits run on a ManualClock and pass only when a test
 * advances it.
 */
#include "account/steam_listener.h"
#include "account/steam_sign_in.h"
#include "measure/network.h"
#include "testsupport/manual_clock.h"
#include "testsupport/service_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {
using namespace std::chrono_literals;

// 16 characters three times over, 48 in all: the length and the lower-case hex form that the
// listener accepts as a code. The tests spoil it by shortening it to 47 or by changing the case.
const QString hex48 = QString("0123456789abcdef").repeated(3);

// One raw request to the listener; gives all it answered before closing.
QByteArray ask(quint16 port, const QByteArray &request)
{
    // Relies on the listener closing the connection after its answer, which ends the wait. An
    // empty result means that there was no connection or that it was closed without an answer.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(request);
    QByteArray answer;
    spinUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Picks up bytes that arrived together with the close.
    return answer + socket.readAll();
}

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Waits until the attempt is decided. A refused connection ends in UnconnectedState and gives
// false, as does an attempt still undecided when the wait runs out.
bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    spinUntil([&] {
        return socket.state() != QAbstractSocket::ConnectingState &&
               socket.state() != QAbstractSocket::HostLookupState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

class Listener : public ::testing::Test
{
protected:
    // Port 0 means that listening failed; the assertion then keeps the test body from running.
    void SetUp() override { ASSERT_NE(port = listener.listen(), 0); }
    // Must stay above the listener, which takes it by reference in its initialiser; members are
    // built in the order they are declared.
    ManualClock clock;
    SteamReturnListener listener{clock};
    quint16 port = 0;
};

TEST_F(Listener, AnswersOnlyTheReturnPathAndIgnoresWhatIsNotAReturn)
{
    struct Case
    {
        const char *name;
        QByteArray request;
        const char *status;
    };
    // Two kinds of wrong request: another path or method gets a 404, while the right path with an
    // unusable query gets a 200 and still does not count. The line feed row catches a pattern
    // whose end mark tolerates a final newline, because the 48 characters before it are valid.
    const Case cases[] = {
        {"other path", get("/steam/x?status=ok&code=" + hex48.toLatin1()), "404"},
        {"root", get("/"), "404"},
        {"post", "POST /steam?status=ok&code=" + hex48.toLatin1() + " HTTP/1.1\r\n\r\n", "404"},
        {"garbage", "\x01\x02 nothing\r\n\r\n", "404"},
        {"short code", get("/steam?status=ok&code=" + hex48.left(47).toLatin1()), "200"},
        {"upper case", get("/steam?status=ok&code=" + hex48.toUpper().toLatin1()), "200"},
        {"line feed", get("/steam?status=ok&code=" + hex48.toLatin1() + "%0A"), "200"},
        {"forged status", get("/steam?status=done&code=" + hex48.toLatin1()), "200"},
        {"broken query", get("/steam?%%%&&==status"), "200"},
    };
    for (const Case &c : cases) {
        const QByteArray answer = ask(port, c.request);
        EXPECT_TRUE(answer.startsWith(QByteArray(QByteArray("HTTP/1.1 ") + c.status)))
            << c.name << ": " << answer.data();
        if (QByteArray(c.status) == "404") {
            EXPECT_TRUE(answer.endsWith("\r\n\r\n")) << c.name; // no body
        }
        // All rows go to the same listener, so a request accepted by mistake would also show in
        // the rows after it.
        EXPECT_FALSE(listener.isComplete()) << c.name;
    }

    // An error return needs no code. It completes the wait but leaves no result, which is how a
    // refusal differs from a return that is still awaited.
    const QByteArray page = ask(port, get("/steam?status=error"));
    EXPECT_TRUE(listener.isComplete());
    EXPECT_FALSE(listener.result().has_value());
    // These compare bytes, so the case of the header names counts as well.
    EXPECT_TRUE(page.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(page.contains("\r\ncache-control: no-store\r\n"));
    EXPECT_TRUE(page.contains("\r\nReferrer-Policy: no-referrer\r\n"));
    EXPECT_TRUE(page.endsWith(steamReturnPage()));
    EXPECT_EQ(steamReturnPage().count('\n'), 2);
    EXPECT_TRUE(QString::fromUtf8(steamReturnPage()).contains(QStringLiteral("برنامهٔ Ferrowin برگرد.")));

    // Later returns are answered and change nothing; a request line without headers is a request too.
    EXPECT_TRUE(ask(port, "GET /steam?status=ok&code=" + hex48.toLatin1() + " HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(ask(port, get("/steam?status=ok&code=" + hex48.toLatin1())).startsWith("HTTP/1.1 200"));
    // The first return decides: two valid codes after the error don't replace it.
    EXPECT_FALSE(listener.result().has_value());
}

TEST_F(Listener, SlowSendersFloodsAndHugeHeadsDoNotStopTheRealReturn)
{
    // A sender that never finishes its head, and more idle connections than the listener keeps.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(slow.waitForConnected(5000));
    // The code is complete, but the head never ends with its blank line, so this must not count as
    // a return.
    slow.write("GET /steam?status=ok&code=" + hex48.toLatin1());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Eight more than the limit, so the listener has to drop some connections to take new ones.
    for (int i = 0; i < listener.limits.connections + 8; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(spinUntil([&] { return listener.openConnections() == listener.limits.connections; }));
    spin(50ms); // the rest arrives and replaces older ones; the count stays at the limit
    EXPECT_EQ(listener.openConnections(), listener.limits.connections);

    // A head larger than the cap is dropped without an answer.
    EXPECT_EQ(ask(port, "GET /steam?code=" + QByteArray(20000, 'a')), QByteArray());
    EXPECT_FALSE(listener.isComplete());

    // The listener is still full of idle connections here, so the real return gets in only because
    // older ones give way. The unknown x is kept in the query, which makes three entries.
    const QByteArray answer = ask(port, get("/steam?status=pending&code=" + hex48.toLatin1() + "&x=1"));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(listener.isComplete());
    ASSERT_TRUE(listener.result().has_value());
    EXPECT_EQ(listener.result()->status, "pending");
    EXPECT_EQ(listener.result()->code, hex48);
    EXPECT_EQ(listener.result()->query.size(), 3);

    // Connections that never send their head are dropped when their time is up.
    clock.advance(listener.limits.headTime);
    // Checked without spinning, since the connections are closed within advance() itself. The
    // client socket below learns of it only through the event loop and needs a wait.
    EXPECT_EQ(listener.openConnections(), 0);
    EXPECT_TRUE(spinUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }));
}

// Plays the browser: loads the stand-in's sign-in page as `steamId` and follows its redirect.
class Browser
{
public:
    Browser(QString caPath, QString steam) : ca(std::move(caPath)), steamId(std::move(steam)) {}

    SteamSignIn::BrowserOpener opener()
    {
        // The opener holds a pointer to this browser, so the browser has to outlive the flow. It
        // returns true as soon as the load has begun, and the page arrives later.
        return [this](const QUrl &url) {
            load(url);
            return true;
        };
    }

    void load(QUrl url)
    {
        QUrlQuery query(url);
        // Replaces the flow's own challenge, so that the code which comes back belongs to a
        // verifier the flow does not have. The old entry is removed first because addQueryItem()
        // would only add a second one under the same name.
        if (challenge) {
            query.removeQueryItem("challenge");
            query.addQueryItem("challenge", *challenge);
        }
        query.addQueryItem("steamId", steamId);
        url.setQuery(query);
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities, so this request accepts only certificates that
        // lead to the test CA.
        tls.setCaCertificates(QSslCertificate::fromPath(ca));
        request.setSslConfiguration(tls);
        // The redirect leads from https to plain http on the local port, which
        // NoLessSafeRedirectPolicy would refuse. Under this policy each redirect waits for
        // redirectAllowed, and the connection below gives it at once.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::redirected, reply, &QNetworkReply::redirectAllowed);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            page = reply->readAll();
            // After redirects this is the last address and not the one first asked for, so it
            // shows whether the browser reached the listener.
            landedAt = reply->url();
            reply->deleteLater();
        });
    }

    QString ca;
    QString steamId;
    std::optional<QString> challenge; // another program's: it signs in and hands the code over
    QNetworkAccessManager network;
    QByteArray page;
    QUrl landedAt;
};

class SteamSignInTest : public ServiceTest
{
protected:
    // Replaces the fixture's controller with one on the manual clock, so a test can let the return
    // wait run out without waiting.
    SteamSignInTest() { controller = makeController(endpoint(), &clock); }

    // The workbench and the opener are set before start(), because start() calls the opener.
    std::unique_ptr<SteamSignIn> begin(Browser &browser)
    {
        auto flow = std::make_unique<SteamSignIn>();
        flow->setWorkbench(&bench());
        flow->setBrowserOpener(browser.opener());
        flow->start();
        return flow;
    }

    // True when the flow needs no more waiting. That may mean a session, a pending link form or an
    // error, so callers check which one they got.
    static bool settled(const SteamSignIn &flow) { return !flow.busy() || flow.session().has_value(); }

    // Sends the SMS code for the number in the link form and types it.
    void requestCode(SteamSignIn &flow, const QString &phone)
    {
        // submitTask() works in two steps: the first call sends the SMS, and once codeRequested()
        // is true the next one sends the code. The service files the code under plain digits, so
        // the number is converted for the lookup. A failed ASSERT leaves only this helper and not
        // the calling test.
        flow.setPhone(phone);
        runTask(flow.submitTask());
        ASSERT_TRUE(flow.codeRequested()) << flow.error().toStdString();
        flow.setCode(service->lastCode(asciiDigits(phone)));
    }

    // A Steam player new to the service, registered through the link form with `phone`.
    QString registerSteamPlayer(const QString &steamId, const QString &phone)
    {
        Browser browser(standInCertificates().caPath, steamId);
        auto flow = begin(browser);
        EXPECT_TRUE(spinUntil([&] { return settled(*flow); }));
        EXPECT_TRUE(flow->pending());
        requestCode(*flow, phone);
        runTask(flow->submitTask());
        EXPECT_TRUE(flow->session().has_value()) << flow->error().toStdString();
        // The subject of the new access token, by which later sign-ins are compared, or an empty
        // string if registration gave no session.
        return flow->session() ? *accessTokenSubject(QString::fromStdString(
                                     flow->session()->value("accessToken", std::string())))
                               : QString();
    }

    ManualClock clock;
};

TEST(SteamProofTest, VerifierAndChallenge)
{
    const SteamProof one = SteamProof::make(), two = SteamProof::make();
    // 64 characters that differ on each call and contain none of the base64 characters that would
    // need escaping in a URL.
    EXPECT_EQ(one.verifier.size(), 64);
    EXPECT_NE(one.verifier, two.verifier);
    EXPECT_FALSE(one.verifier.contains('=') || one.verifier.contains('+') || one.verifier.contains('/'));
    // The hash covers the verifier's text as it is sent, not bytes decoded from it, and is written
    // as hex.
    EXPECT_EQ(one.challenge,
              QString::fromLatin1(
                  QCryptographicHash::hash(one.verifier.toLatin1(), QCryptographicHash::Sha256).toHex()));
}

TEST_F(SteamSignInTest, NewPlayerRegistersAndThenSignsInWithTheExchange)
{
    // The number is typed in Persian digits, so this also covers their conversion.
    const QString sub = registerSteamPlayer("76561198000000001", QStringLiteral("۰۹۱۲۳۴۵۶۷۸۹"));
    ASSERT_FALSE(sub.isEmpty());
    // A player the service does not know is registered through the form; the exchange is used only
    // by the second sign-in below.
    EXPECT_EQ(service->count("POST", "/auth/steam/exchange"), 0);

    Browser browser(standInCertificates().caPath, "76561198000000001");
    auto flow = begin(browser);
    ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
    ASSERT_TRUE(flow->session().has_value()) << flow->error().toStdString();
    EXPECT_EQ(
        accessTokenSubject(QString::fromStdString(flow->session()->value("accessToken", std::string()))),
        sub);
    // The flow can be done before the browser has read its page, so the page needs a wait of its
    // own.
    ASSERT_TRUE(spinUntil([&] { return !browser.page.isEmpty(); }));
    EXPECT_EQ(browser.landedAt.path(), "/steam");
    EXPECT_EQ(browser.page, steamReturnPage());
    // Port 0: the listener is closed once the return has been taken.
    EXPECT_EQ(flow->listenerPort(), 0);

    // The gate hands the session to the account.
    runTask(account().loginWithSteamTask(*flow->session()));
    EXPECT_EQ(account().subject(), sub);
    EXPECT_EQ(bench().message(), QStringLiteral("حساب Steam به Ferrowin متصل شد."));
}

TEST_F(SteamSignInTest, ACodeHandedInByAnotherProgramIsRefusedForWantOfTheVerifier)
{
    // The first pass creates an account, the second links to an existing one. The second needs a
    // number that already has an account, so a player is registered with it first.
    for (const bool linking : {false, true}) {
        const QString phone = linking ? "09120000002" : "09120000001";
        if (linking)
            registerSteamPlayer("76561198000000003", phone);
        // Another program signs in as its own Steam player and hands its pending code to our listener.
        Browser intruder(standInCertificates().caPath, linking ? "76561198000000004" : "76561198000000002");
        // Only the challenge of this proof is kept. Its verifier is gone at once, so the flow can
        // send only its own, which does not match.
        intruder.challenge = SteamProof::make().challenge;
        auto flow = begin(intruder);
        ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
        ASSERT_TRUE(flow->pending());
        flow->setHasAccount(linking);
        requestCode(*flow, phone);
        runTask(flow->submitTask());
        EXPECT_FALSE(flow->session().has_value());
        EXPECT_EQ(flow->error(), steamRefusalText(401, linking));
        // Shows that the refusal came from the last step at the service and not from a check in
        // the form before it.
        EXPECT_EQ(service->received.last().path, linking ? "/me/steam/link-pending" : "/auth/steam/register");
    }
    // The stand-in's exchange checks the verifier too.
    Browser browser(standInCertificates().caPath, "76561198000000003");
    // This player was registered in the second pass above, so the service offers an exchange
    // instead of the link form, and the flow ends with an error.
    browser.challenge = SteamProof::make().challenge;
    auto flow = begin(browser);
    ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
    EXPECT_FALSE(flow->session().has_value());
    EXPECT_EQ(flow->error(), steamRefusalText(401, false));
}

TEST_F(SteamSignInTest, ConflictsNameTheOptionToChoose)
{
    // Takes the number for another player, which sets up both conflicts below.
    registerSteamPlayer("76561198000000005", "09121111111");
    Browser browser(standInCertificates().caPath, "76561198000000006");
    auto flow = begin(browser);
    ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
    ASSERT_TRUE(flow->pending());

    // That number has an account: creating one is refused.
    requestCode(*flow, "09121111111");
    runTask(flow->submitTask());
    EXPECT_EQ(flow->error(), QStringLiteral("این شماره قبلاً ثبت شده است. «حساب دارم» را انتخاب کن."));

    // Its account has a Steam player already: linking is refused.
    flow->setHasAccount(true);
    // Changing the choice clears the error that belonged to the other one.
    EXPECT_EQ(flow->error(), QString());
    // Sends the code already typed once more; the refusal did not take the form back to the number
    // step.
    runTask(flow->submitTask());
    EXPECT_EQ(flow->error(), QStringLiteral("این حساب یا Steam از قبل به حساب دیگری متصل است."));
    EXPECT_FALSE(flow->session().has_value());
    EXPECT_FALSE(flow->busy());
}

TEST_F(SteamSignInTest, LinkFormValidatesTheNumberAndTheCode)
{
    Browser browser(standInCertificates().caPath, "76561198000000007");
    auto flow = begin(browser);
    ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
    const int before = service->received.size();
    // An international prefix, ten digits and twelve digits. All are refused in the form, and the
    // request count further down shows that none reached the service.
    for (const QString &wrong : {QString("+989121234567"), QString("0912123456"), QString("091212345678")}) {
        flow->setPhone(wrong);
        runTask(flow->submitTask());
        EXPECT_EQ(
            flow->error(),
            QStringLiteral(
                "شمارهٔ موبایل را با ۰۹ و به‌صورت ۱۱ رقمی وارد کن."));
    }
    // Arabic digits this time; the form keeps the number as 09121234567. The SMS request is the
    // only one sent since the count was taken.
    requestCode(*flow, QStringLiteral("٠٩١٢١٢٣٤٥٦٧"));
    EXPECT_EQ(service->received.size(), before + 1);
    EXPECT_EQ(flow->phone(), "09121234567");
    // Four digits where five are needed: the form refuses the code itself, and the request count
    // stays the same.
    flow->setCode("1234");
    runTask(flow->submitTask());
    EXPECT_EQ(flow->error(), QStringLiteral("کد پنج‌رقمی پیامک را وارد کن."));
    EXPECT_EQ(service->received.size(), before + 1);

    // Goes back to the number step and drops both the typed code and its error, so neither carries
    // over to the next number.
    flow->changeNumber();
    EXPECT_FALSE(flow->codeRequested());
    EXPECT_EQ(flow->code(), QString());
    EXPECT_EQ(flow->error(), QString());
}

// The text of each refused service call, by status and by the choice the user made in the link form.
TEST(SteamRefusalText, ByStatus)
{
    const QString invalid = QStringLiteral("کد یا اطلاعات ورود معتبر نیست یا مهلت ورود تمام شده است.");
    const QString tooMany = QStringLiteral(
        "تعداد تلاش‌ها زیاد است. کمی بعد دوباره امتحان کن.");
    const QString noAnswer = QStringLiteral("سرویس ورود پاسخ نداد. دوباره تلاش کن.");
    // Only 409 depends on the user's choice, because the way out differs: pick the other option,
    // or accept that the account or player is linked already. In this table 404, 5xx and 0 share
    // the text for a service that did not answer.
    const struct
    {
        int status;
        bool hasAccount;
        QString text;
    } cases[] = {
        {400, false, invalid},
        {401, true, invalid},
        {403, false, invalid},
        {429, false, tooMany},
        {429, true, tooMany},
        {409, true, QStringLiteral("این حساب یا Steam از قبل به حساب دیگری متصل است.")},
        {409, false, QStringLiteral("این شماره قبلاً ثبت شده است. «حساب دارم» را انتخاب کن.")},
        {500, false, noAnswer},
        {502, true, noAnswer},
        {404, false, noAnswer},
        {0, false, noAnswer},
    };
    for (const auto &c : cases)
        EXPECT_EQ(steamRefusalText(c.status, c.hasAccount), c.text) << c.status << " " << c.hasAccount;
}

TEST_F(SteamSignInTest, ABrowserThatCannotBeOpenedIsSaid)
{
    SteamSignIn flow;
    flow.setWorkbench(&bench());
    int opened = 0;
    flow.setBrowserOpener([&](const QUrl &) {
        ++opened;
        return false;
    });
    flow.start();
    ASSERT_TRUE(spinUntil([&] { return !flow.error().isEmpty(); }));
    EXPECT_EQ(flow.error(), QStringLiteral("باز کردن مرورگر ممکن نشد."));
    // One attempt only: when the opener reports failure the flow gives up and does not try again.
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(flow.busy());
    EXPECT_FALSE(flow.session().has_value());
}

TEST_F(SteamSignInTest, WaitEndsWithErrorReturnTimeOrClosing)
{
    struct Case
    {
        const char *name;
        // What ends the wait. It gets the port as well, because the error return comes from
        // outside through the listener.
        std::function<void(SteamSignIn &, quint16)> act;
        QString error;
    };
    const Case cases[] = {
        {"error return", [](SteamSignIn &, quint16 port) { ask(port, get("/steam?status=error")); },
         QStringLiteral("Steam ورود را تأیید نکرد. دوباره تلاش کن.")},
        {"time", [this](SteamSignIn &, quint16) { clock.advance(SteamSignIn::returnWait); },
         QStringLiteral("مهلت ورود تمام شد. دوباره با Steam وارد شو.")},
        {"closed", [](SteamSignIn &flow, quint16) { flow.close(); }, QString()},
    };
    for (const Case &c : cases) {
        auto flow = std::make_unique<SteamSignIn>();
        flow->setWorkbench(&bench());
        QUrl opened;
        flow->setBrowserOpener([&](const QUrl &url) {
            opened = url;
            return true;
        });
        flow->start();
        // Remembered while the flow is waiting, so that the port can be tried after the flow has
        // let go of it.
        const quint16 port = flow->listenerPort();
        ASSERT_NE(port, 0) << c.name;
        EXPECT_EQ(QUrlQuery(opened).queryItemValue("desktopPort"), QString::number(port));
        // The browser sees only the challenge; the verifier stays with the flow until the code is
        // traded in.
        EXPECT_EQ(QUrlQuery(opened).queryItemValue("challenge"), SteamProof::challengeOf(flow->verifier()));
        // One millisecond before the limit the flow must still be waiting, and the error return is
        // still accepted at that point.
        clock.advance(SteamSignIn::returnWait - 1ms);
        EXPECT_TRUE(flow->busy()) << c.name;
        c.act(*flow, port);
        // The closed row expects no error text and waits 50 ms at most. The result of this wait is
        // not checked, so what counts are the lines below.
        spinUntil([&] { return !flow->busy(); }, c.error.isEmpty() ? 50ms : 5s);
        EXPECT_EQ(flow->error(), c.error) << c.name;
        EXPECT_FALSE(portOpen(port)) << c.name;
        EXPECT_FALSE(flow->session().has_value());
    }

    // Destroyed while waiting: the port closes with it.
    auto flow = std::make_unique<SteamSignIn>();
    flow->setWorkbench(&bench());
    flow->setBrowserOpener([](const QUrl &) { return true; });
    flow->start();
    const quint16 port = flow->listenerPort();
    // Without this check, a port that never opened would pass the test after the reset.
    ASSERT_TRUE(portOpen(port));
    flow.reset();
    EXPECT_FALSE(portOpen(port));
    EXPECT_FALSE(account().signedIn());
}

TEST_F(SteamSignInTest, AnswerBodiesAreCappedAt512000Bytes)
{
    const QString sub = registerSteamPlayer("76561198000000008", "09122222222");
    // The largest body allowed and one byte more.
    for (const qsizetype size : {SteamSignIn::bodyCap, SteamSignIn::bodyCap + 1}) {
        QByteArray body = QByteArray::fromStdString(service->sessionFor(sub).dump());
        // Spaces after the JSON bring the body to the exact size without changing its meaning. The
        // longer body would still parse if it were only cut at the cap, so its failure shows that
        // the flow refuses it whole, unlike the account's request(), which reads the first part
        // and goes on.
        body += QByteArray(size - body.size(), ' ');
        ServiceFault fault;
        fault.reply = ServiceReply::raw(200, body);
        fault.times = 1;
        // Set anew in each pass, as a fault with times = 1 serves a single exchange.
        service->setFault("POST", "/auth/steam/exchange", fault);
        Browser browser(standInCertificates().caPath, "76561198000000008");
        auto flow = begin(browser);
        ASSERT_TRUE(spinUntil([&] { return settled(*flow); }));
        EXPECT_EQ(flow->session().has_value(), size == SteamSignIn::bodyCap) << size;
        EXPECT_EQ(flow->error(), size == SteamSignIn::bodyCap
                                     ? QString()
                                     : QStringLiteral("اتصال به سرویس ورود Steam ممکن نشد."));
    }
}
} // namespace
