/*
 * Runs the program's real window against fakes of its surroundings (an HTTPS server, the host's
 * native services, a manual clock) and checks what the user would see: texts, colours, geometry
 * and which items exist. Each fixture's prepare() puts fakes, environment variables and
 * process-wide defaults in place before the start, and its TearDown() takes them back once the
 * base class has finished. Tests then act through clicks, key presses or controller calls, wait
 * with spinUntil() or settled() for the interface to catch up, and compare. On the way shot()
 * saves pictures of the window, some of which are also checked by pixel.
 */
#include "account/account_form.h"
#include "account/steam_sign_in.h"
#include "app/kestrix_controller.h"
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "testsupport/https_server.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"
#include "ui/screen_fixture.h"
#include "ui/screen_setup.h"
#include "update/update_fixtures.h"

#include <QCoroTimer>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

// A statically linked QML plugin has to be named in the program, or the linker may leave it out
// and the module's types are not found at run time.
Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {
// Adds picture taking to the window fixture; the other fixtures here build on it.
class Screens : public KestrixWindow
{
protected:
    // Saves the window into the screenshot folder and returns the same picture, so a test can
    // check pixels of exactly what was saved.
    QImage shot(const QString &file)
    {
        // Changes made since the last frame are not drawn yet; without this wait the picture could
        // show the state before them.
        nextFrame();
        const QImage image = window->grabWindow();
        image.save(QStringLiteral(KESTRIX_SCREENSHOT_DIR "/") + file);
        return image;
    }
};

// The window before it is shown.
class FirstFrame : public Screens
{
protected:
    // Keeps the start-up sequence from running in SetUp, so the test can look at the window first
    // and call showHome() itself.
    void prepare() override { showAtStart = false; }
};

TEST_F(FirstFrame, HomeAndControllerAreMadeAfterIt)
{
    // Gives already queued events the chance to run, so the null checks below show that the
    // controller and home wait for showHome() and not just for the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->findChild<KestrixController *>("controller"), nullptr);
    EXPECT_EQ(item("home"), nullptr);
    EXPECT_NE(item("splash"), nullptr);
    showHome();
    ASSERT_TRUE(spinUntil([&] { return controller->ready(); }));
    EXPECT_NE(settled("accountGate"), nullptr);
    // The splash may still be there when the gate has settled, so its removal is waited for.
    EXPECT_TRUE(spinUntil([&] { return item("splash") == nullptr; }));
}

// The program starting while the service takes its time to restore the saved session.
class LoadingScreens : public Screens
{
protected:
    // Sets up a start that stays in its loading state: a saved session exists, but the server
    // holds back the answer to its refresh.
    void prepare() override
    {
        // SetUp must not wait for a ready controller here, because the stalled refresh below keeps
        // it from getting there.
        waitForReady = false;
        TestResponse stall;
        stall.stallBeforeHead = true;
        service.route("/auth/refresh", stall);
        qputenv("KESTRIX_SERVICE", service.hostPort().toUtf8());
        qputenv("KESTRIX_SERVICE_CA", service.caPath().toUtf8());
        // The account file and the host's JSON with a refresh token are both in place before the
        // start, which gives the program a session to restore and makes it ask /auth/refresh.
        QDir().mkpath(data.dataDir());
        QFile saved(data.dataDir() + "/account.dpapi");
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("sealed");
        native.sealed = QByteArray(R"({"refreshToken":"r"})");
    }
    // The environment belongs to the whole process: left set, the variables would point later
    // tests at this fixture's server, which is gone by then.
    void TearDown() override
    {
        Screens::TearDown();
        qunsetenv("KESTRIX_SERVICE");
        qunsetenv("KESTRIX_SERVICE_CA");
    }
    // As a member it outlives TearDown(), so the server is still there while the base class shuts
    // the window down.
    TestHttpsServer service;
};

// Compares each colour channel with a tolerance of 7 and ignores alpha. For #56453B, whose red is
// 86, a red from 79 to 93 passes.
bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 && qAbs(a.blue() - b.blue()) < 8;
}

TEST_F(LoadingScreens, SplashWhileTheControllerLoads)
{
    // The request at the server proves that restoring has begun; only then does a controller that
    // is not ready mean it is loading.
    ASSERT_TRUE(spinUntil([&] { return !service.requests.isEmpty(); }));
    EXPECT_FALSE(controller->ready());
    QQuickItem *mark = settled("splashMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_DOUBLE_EQ(mark->scale(), 1.0);
    EXPECT_EQ(item("accountGate"), nullptr);
    EXPECT_EQ(item("workspace"), nullptr);

    // Centring may leave half a pixel when the spare space is odd, so one pixel of difference is
    // allowed.
    const QRectF area = sceneRect(item("mainArea"));
    const QRectF markRect = sceneRect(mark);
    EXPECT_NEAR(markRect.center().x(), area.center().x(), 1.0);
    EXPECT_NEAR(markRect.center().y(), area.center().y(), 1.0);

    // The scene coordinates are used below as pixel positions in the picture, which holds at a
    // device pixel ratio of 1.
    const QImage image = shot("splash.png");
    // The brand mark's background colour, just inside its left edge.
    const QPoint inside(int(markRect.left()) + 8, int(markRect.top()) + 72);
    EXPECT_TRUE(near(image.pixelColor(inside), QColor("#56453B")))
        << image.pixelColor(inside).name().toStdString();
}

TEST_F(Screens, AccountGateWhileSignedOut)
{
    ASSERT_NE(settled("accountGate"), nullptr);
    EXPECT_EQ(item("workspace"), nullptr);
    EXPECT_EQ(item("splash"), nullptr);
    shot("account-gate.png");
}

TEST_F(Screens, NavigationIsARowBelow920AndAColumnFrom920)
{
    signIn();
    const char *labels[] = {"داشبورد", "DNS", "سرور بازی", "اتصال", "تنظیمات"};
    // The two widths on either side of the breakpoint. The same window goes from one to the other,
    // so the switch from row to column is covered too.
    for (const int width : {919, 920}) {
        window->resize(width, 865);
        // A resize takes effect through the window system and events, so the content's width is
        // waited for before anything is measured.
        ASSERT_TRUE(spinUntil([&] { return window->contentItem()->width() == width; }));
        QQuickItem *workspace = settled("workspace");
        ASSERT_NE(workspace, nullptr);
        // The layout choice follows the new width separately; measuring before it has changed
        // would compare the old arrangement.
        ASSERT_TRUE(spinUntil([&] { return workspace->property("wide").toBool() == (width >= 920); }));
        nextFrame(); // layouts settle when the frame is drawn
        const QRectF space = sceneRect(workspace);
        const QRectF nav = sceneRect(item("navigation"));
        const QRectF content = sceneRect(item("tabContent"));
        const QRectF first = sceneRect(item("navEntry0"));
        const QRectF second = sceneRect(item("navEntry1"));
        if (width == 919) {
            // In the row layout the navigation spans the workspace and the content starts below it
            // with the same full width.
            EXPECT_DOUBLE_EQ(nav.width(), space.width());
            EXPECT_LT(nav.height(), 100);
            EXPECT_LE(nav.bottom(), content.top());
            EXPECT_DOUBLE_EQ(content.width(), space.width());
            EXPECT_GT(first.left(), second.left()); // right to left: the first tab at the right
            EXPECT_DOUBLE_EQ(first.top(), second.top());
        } else {
            // In the column layout the width is fixed at 160 and the content lies to the left of
            // it, starting at the workspace's top.
            EXPECT_DOUBLE_EQ(nav.width(), 160);
            EXPECT_DOUBLE_EQ(nav.right(), space.right()); // the start side is the right
            EXPECT_DOUBLE_EQ(nav.height(), space.height());
            EXPECT_LE(content.right(), nav.left());
            EXPECT_DOUBLE_EQ(content.top(), space.top());
            EXPECT_LT(first.top(), second.top());
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(item(QString("navEntry%1").arg(i))->property("text").toString(),
                      QString::fromUtf8(labels[i]));
        shot(QString("workspace-%1.png").arg(width));
    }
}

TEST_F(Screens, PressingAnEntrySelectsItsTab)
{
    signIn();
    ASSERT_NE(settled("workspace"), nullptr);
    EXPECT_TRUE(item("navEntry0")->property("selected").toBool());
    nextFrame(); // the navigation places its entries when a frame is drawn
    click(settled("navEntry4"));
    QQuickItem *settings = settled("settingsTab");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(item("navEntry4")->property("selected").toBool());
    EXPECT_FALSE(item("navEntry0")->property("selected").toBool());
    EXPECT_EQ(item("opacityLabel")->property("text").toString(), QStringLiteral("65٪"));
    // item() also finds hidden items, so visibility is checked separately from existence.
    EXPECT_TRUE(item("updatePanel")->isVisible());
    // Automatic installs only where the program installs its own updates (not from a Linux package).
    EXPECT_EQ(item("autoUpdateSwitch")->isVisible(), controller->update()->installs());
    QQuickItem *failover = item("routeFailoverSwitch");
    ASSERT_TRUE(failover->isVisible());
    EXPECT_TRUE(failover->property("checked").toBool());
    shot("settings.png");
    click(failover);
    // The switch has to reach the stored setting, not only change its own look.
    EXPECT_TRUE(spinUntil([&] { return !controller->settings()->routeFailover(); }));

    click(item("navEntry2"));
    // The settings page leaves the item tree instead of being hidden, so `settings` and `failover`
    // must not be used after this.
    ASSERT_TRUE(spinUntil([&] { return item("settingsTab") == nullptr; }));
    EXPECT_EQ(findItem(item("tabPage"), "heroTitle")->property("text").toString(),
              QStringLiteral("سرورهای بازی"));
}

TEST_F(Screens, NoticeBannerTakesTheColoursOfItsKind)
{
    signIn();
    struct Kind
    {
        const char *name;
        const char *text;
        const char *background;
    };
    // A row's index is the kind number passed to setMessage() in the loop, so the order of the
    // rows matters.
    const Kind kinds[] = {{"info", "#56453B", "#EFE3D5"},
                          {"success", "#24654D", "#E6F2E9"},
                          {"warning", "#7C4C14", "#FFEFDA"},
                          {"error", "#923D34", "#FAE7E2"}};
    // Keeps a workflow running through the whole loop, so the busy indicator has something to
    // show. The coroutine reads this flag by reference and therefore has to end before the test
    // returns.
    bool released = false;
    auto busy = controller->workbench()->run([&]() -> QCoro::Task<> {
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    });
    for (int kind = 0; kind < 4; ++kind) {
        controller->workbench()->setMessage(QStringLiteral("اعلان آزمایشی %1").arg(kind), kind);
        QQuickItem *banner = settled("noticeBannerContent");
        ASSERT_NE(banner, nullptr);
        QQuickItem *card = item("noticeBanner");
        EXPECT_EQ(card->property("color").value<QColor>(), QColor(kinds[kind].background))
            << kinds[kind].name;
        EXPECT_EQ(item("noticeBannerText")->property("color").value<QColor>(), QColor(kinds[kind].text));
        EXPECT_LE(card->width(), 850);
        const QImage image = shot(QString("notice-%1.png").arg(kinds[kind].name));
        const QRectF rect = sceneRect(card);
        // A point three pixels below the card's top edge, above the text, where only the
        // background is painted. This checks the drawn colour in addition to the property.
        const QPoint inside(int(rect.center().x()), int(rect.top()) + 3);
        EXPECT_TRUE(near(image.pixelColor(inside), QColor(kinds[kind].background))) << kinds[kind].name;
    }
    EXPECT_TRUE(item("busyIndicator")->isVisible());

    released = true;
    // Waits for the coroutine to notice the flag and finish; it looks at it every 2 ms.
    runTask(std::move(busy));
    click(item("noticeBannerClose"));
    // Closing clears the message itself, so the notice is gone from the workbench and not merely
    // out of sight.
    EXPECT_EQ(controller->workbench()->message(), "");
    EXPECT_FALSE(item("noticeBanner")->isVisible());
}

TEST_F(Screens, ANewNoticeCrossFadesWithTheOldOne)
{
    signIn();
    controller->workbench()->setMessage(QStringLiteral("اعلان نخست"), KestrixNoticeKind::info);
    ASSERT_NE(settled("noticeBannerContent"), nullptr);
    // A fade long enough to be looked at halfway.
    item("noticeBanner")->setProperty("motion", 60000);
    // The second message moves the first into the old-text item, where it keeps its own colour
    // while it fades out.
    controller->workbench()->setMessage(QStringLiteral("اعلان دوم"), KestrixNoticeKind::error);
    QQuickItem *old = item("noticeBannerOldText");
    ASSERT_NE(old, nullptr);
    // An opacity below 1 shows that the fade has really started. At 60 s for the whole fade, the
    // checks that follow still find both texts partly visible.
    ASSERT_TRUE(spinUntil([&] { return old->isVisible() && old->opacity() < 1.0; }));
    EXPECT_EQ(readText(old), QStringLiteral("اعلان نخست"));
    EXPECT_EQ(old->property("color").value<QColor>(), QColor("#56453B")); // in the old kind's colour
    EXPECT_EQ(readText(item("noticeBannerText")), QStringLiteral("اعلان دوم"));
    EXPECT_LT(item("noticeBannerContent")->opacity(), 1.0);
    EXPECT_GT(old->opacity(), 0.0);
    // Both texts share their top and right edges, so they lie over each other while fading. The
    // left edges may differ, since right-to-left texts of different length end there.
    const QRectF oldRect = sceneRect(old), newRect = sceneRect(item("noticeBannerText"));
    EXPECT_DOUBLE_EQ(oldRect.top(), newRect.top());
    EXPECT_DOUBLE_EQ(oldRect.right(), newRect.right());
    shot("notice-cross-fade.png");

    // With no duration the next message replaces the current one at once, which also ends the
    // minute-long fade.
    item("noticeBanner")->setProperty("motion", 0);
    controller->workbench()->setMessage(QStringLiteral("اعلان سوم"), KestrixNoticeKind::success);
    EXPECT_TRUE(spinUntil([&] { return !old->isVisible(); }));
    EXPECT_DOUBLE_EQ(item("noticeBannerContent")->opacity(), 1.0);
}

TEST_F(Screens, ReleaseNoticeOpensTheNotesAndIsDismissed)
{
    signIn();
    // The updater is given this server's address and certificate authority and the public half of
    // this key, so it accepts manifests signed here.
    TestHttpsServer feedServer;
    TestKey key;
    const QString feedPath = "/desktop/kestrix-latest.json";
    UpdaterOptions options;
    options.feed = feedServer.url(feedPath);
    options.publicKey = key.publicKey;
    options.extraCaFile = feedServer.caPath();
    controller->update()->setUpdater(std::make_shared<KestrixUpdater>(options));
    controller->settings()->setAutoUpdate(false);
    // Replaces the manifest at the same address and runs a check to its end, so the expectations
    // after each call need no waiting. The false marks a check the user did not ask for.
    const auto offer = [&](const QString &version) {
        feedServer.route(feedPath,
                         TestResponse::json(QByteArray::fromStdString(
                             signedManifest(key, version, "installer", options.feed, {"note"}).dump())));
        runTask(controller->update()->checkUpdate(false));
    };

    // The expected texts need the running program to count 1.1.6 as installed and 1.2.0 as newer;
    // a change of the program's version can therefore affect these numbers.
    offer("1.1.6");
    QQuickItem *notice = settled("releaseNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(item("releaseNoticeText")->property("text").toString(),
              QStringLiteral("تازه‌های نسخهٔ 1.1.6"));
    EXPECT_EQ(notice->property("details").toString(), QStringLiteral("نسخه نصب شده است"));
    // The notice already on screen takes over the new version, so the same item is read again.
    offer("1.2.0");
    EXPECT_EQ(notice->property("details").toString(), QStringLiteral("نسخهٔ جدید در دسترس است"));
    if (!controller->update()->installs()) {
        // A Linux package: the check the user asks for names the version and downloads nothing.
        runTask(controller->update()->checkUpdate(true));
        ASSERT_NE(settled("noticeBannerContent"), nullptr);
        EXPECT_EQ(item("noticeBannerText")->property("text").toString(),
                  QStringLiteral("نسخهٔ 1.2.0 در دسترس است. بستهٔ Ferrowin Kestrix را با مدیر "
                                 "بسته‌های سیستم به‌روز کن."));
        shot("update-from-the-package.png");
        // Looks through every request since the server started, so a download begun by one of the
        // earlier checks would be noticed as well.
        for (const TestRequest &request : feedServer.requests)
            EXPECT_FALSE(request.target.contains("Setup")) << request.target.toStdString();
    }

    click(item("releaseNoticeClose"));
    // The version remembered is the one last offered, 1.2.0, not the 1.1.6 shown first.
    EXPECT_EQ(controller->settings()->seenReleaseVersion(), QStringLiteral("1.2.0"));
    EXPECT_FALSE(notice->isVisible());
}

// The gate against a service that sends SMS codes; the browser of a Steam sign-in comes back "pending".
class GateScreens : public Screens
{
protected:
    // Prepares the service for SMS codes and replaces the browser by a socket. The opener reads
    // the listener's port from the sign-in address and plays the browser's return to it.
    void prepare() override
    {
        service.route("/auth/otp/request", TestResponse::json(R"({"sent":true})"));
        qputenv("KESTRIX_SERVICE", service.hostPort().toUtf8());
        qputenv("KESTRIX_SERVICE_CA", service.caPath().toUtf8());
        SteamSignIn::setDefaultBrowserOpener([this](const QUrl &url) {
            const quint16 port = quint16(QUrlQuery(url).queryItemValue("desktopPort").toUInt());
            // Connected before connectToHost(), so the signal cannot be missed.
            QObject::connect(&browser, &QTcpSocket::connected, &browser, [this] {
                const QByteArray request("GET /steam?status=pending&code=" + QByteArray(48, 'a') +
                                         " HTTP/1.1\r\n\r\n");
                browser.write(request);
            });
            // Returns at once; the request is written later from the event loop, after the opener
            // has reported success to the sign-in.
            browser.connectToHost(QHostAddress::LocalHost, port);
            return true;
        });
    }
    void TearDown() override
    {
        Screens::TearDown();
        // The opener captures this fixture, so it is removed before the fixture is destroyed.
        SteamSignIn::setDefaultBrowserOpener(nullptr);
        qunsetenv("KESTRIX_SERVICE");
        qunsetenv("KESTRIX_SERVICE_CA");
    }

    void SetUp() override
    {
        Screens::SetUp();
        window->resize(1260, 1000); // the whole card without scrolling
    }
    // Collects only the requests under /auth/, in the server's order, so last() gives the latest
    // account request whatever else the program fetched.
    QList<TestRequest> accountRequests() const
    {
        QList<TestRequest> found;
        for (const TestRequest &r : service.requests)
            if (r.target.startsWith("/auth/"))
                found.append(r);
        return found;
    }
    // Looked up anew on each call, so no pointer is kept across changes of the gate.
    AccountForm *form() { return item("accountGate")->findChild<AccountForm *>("accountForm"); }
    QString textOf(const QString &name) { return item(name)->property("text").toString(); }
    // An item that does not exist counts as not shown, so parts the interface has not created can
    // be asked for too.
    bool shown(const QString &name) { return item(name) && fullyShown(item(name)); }
    // Sends each character as the text of a key event with key code 0, which lets Persian digits
    // through without a matching key. Existing text is not cleared: callers empty the field first
    // where that matters.
    void type(const QString &field, const QString &text)
    {
        QQuickItem *input = item(field + "Input");
        click(input);
        input->forceActiveFocus();
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }

    TestHttpsServer service;
    QTcpSocket browser;
};

TEST_F(GateScreens, EveryStateOfTheForm)
{
    ASSERT_NE(settled("accountGate"), nullptr);
    struct State
    {
        const char *file;
        bool sms, registering, codeSent;
        QString title, submit, steam, modeSwitch, identifierLabel;
    };
    const QString signIn = QStringLiteral("ورود به Ferrowin"), create = QStringLiteral("ساخت حساب Ferrowin");
    const QString sendCode = QStringLiteral("ارسال کد پیامکی"), enter = QStringLiteral("ورود به Kestrix");
    const QString registerAndEnter = QStringLiteral("ثبت‌نام و ورود");
    const QString steamIn = QStringLiteral("ورود با Steam"),
                  steamUp = QStringLiteral("ثبت‌نام با Steam");
    const QString haveOne = QStringLiteral("حساب دارم");
    const QString email = QStringLiteral("ایمیل"), mobile = QStringLiteral("شمارهٔ موبایل");
    // One form walks through these rows from top to bottom, and each step changes only what
    // differs from the row before. From the third to the fourth row, for example, mode and
    // registration stay and only the code is requested.
    const State states[] = {
        {"gate-email-sign-in.png", false, false, false, signIn, enter, steamIn, create, email},
        {"gate-email-register.png", false, true, false, create, registerAndEnter, steamUp, haveOne, email},
        {"gate-sms-register.png", true, true, false, create, sendCode, steamUp, haveOne, mobile},
        {"gate-sms-register-code.png", true, true, true, create, registerAndEnter, steamUp, haveOne, mobile},
        {"gate-sms-sign-in.png", true, false, false, signIn, sendCode, steamIn, create, mobile},
        {"gate-sms-sign-in-code.png", true, false, true, signIn, enter, steamIn, create, mobile},
    };
    for (const State &s : states) {
        if (form()->smsMode() != s.sms)
            click(item(s.sms ? "gateSelectorPart1" : "gateSelectorPart0"));
        // The switch is a toggle, so pressing it when the mode is already right would leave that
        // mode.
        if (form()->registerMode() != s.registering)
            click(item("modeSwitch"));
        // The name stays in the form from one state to the next; typing it again would append to
        // it.
        if (s.registering && textOf("usernameFieldInput").isEmpty())
            type("usernameField", "gamer_one");
        if (s.codeSent) {
            // Empties the field first, since type() adds to what is there.
            form()->setIdentifier(QString());
            type("identifierField", QStringLiteral("۰۹۱۲۱۲۳۴۵۶۷"));
            click(item("submitButton"));
            ASSERT_TRUE(spinUntil([&] { return form()->codeSent(); })) << s.file;
            // The number is typed in Persian digits and must arrive in ASCII digits: ۰۹۱۲۱۲۳۴۵۶۷
            // is sent as 09121234567.
            EXPECT_EQ(accountRequests().last().body, R"({"phone":"09121234567"})");
            // The number is locked once a code was sent to it; the change-number button leads
            // back.
            EXPECT_FALSE(item("identifierFieldInput")->isEnabled());
        } else if (!s.sms && form()->identifier().isEmpty()) {
            type("identifierField", "player@example.com");
            type("secretField", "secret-1");
        }
        // The title is waited for, so the checks after it see the form in its new state.
        ASSERT_TRUE(spinUntil([&] { return textOf("gateTitle") == s.title; })) << s.file;
        EXPECT_EQ(textOf("submitButton"), s.submit) << s.file;
        EXPECT_EQ(textOf("steamButton"), s.steam) << s.file;
        EXPECT_EQ(textOf("modeSwitch"), s.modeSwitch) << s.file;
        EXPECT_EQ(shown("usernameField"), s.registering) << s.file;
        // The secret field is there for every email state, but in SMS mode only after a code was
        // sent.
        EXPECT_EQ(shown("secretField"), !s.sms || s.codeSent) << s.file;
        EXPECT_EQ(shown("changeNumberButton"), s.codeSent) << s.file;
        EXPECT_LE(item("accountCard")->width(), 480);
        shot(s.file);
        // Leaves the code step, so the next row starts from an editable number.
        if (s.codeSent)
            click(item("changeNumberButton"));
    }
}

TEST_F(GateScreens, EnterDoesNothingWhileAWorkflowRuns)
{
    ASSERT_NE(settled("accountGate"), nullptr);
    type("identifierField", "player@example.com");
    type("secretField", "secret-1");
    // Holds a workflow open until the flag is set, as long as the form is to be locked.
    bool released = false;
    auto busy = controller->workbench()->run([&]() -> QCoro::Task<> {
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    });
    item("secretFieldInput")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Return);
    // That nothing is sent cannot be waited for, so a wrongly sent request gets 100 ms to show up.
    spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(accountRequests().isEmpty());
    // isEnabled() takes the parents into account, so it makes no difference whether an item or its
    // container is disabled.
    for (const char *name : {"secretFieldInput", "identifierFieldInput", "submitButton", "steamButton",
                             "modeSwitch", "gateSelector"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;
    shot("gate-busy.png");
    released = true;
    runTask(std::move(busy));

    // The same key press now sends the form, which shows that the fields were complete and only
    // the workflow held it back. Focus is not set again, so Return must still reach the form.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !accountRequests().isEmpty(); }));
    EXPECT_EQ(accountRequests().last().target, "/auth/login");
}

TEST_F(GateScreens, SteamDialogShowsTheLinkFormAndClosesItsPort)
{
    ASSERT_NE(settled("accountGate"), nullptr);
    click(item("steamButton"));
    // The result is left unchecked here so that the picture is saved even when the choice never
    // appears; the assertion follows after it.
    spinUntil([&] { return shown("steamAccountChoice"); });
    shot("steam-dialog.png");
    ASSERT_TRUE(shown("steamAccountChoice"));
    // The title stands at the start (right) side, as the rest of the dialog.
    EXPECT_EQ(item("steamDialogTitle")->property("effectiveHorizontalAlignment").toInt(),
              int(Qt::AlignRight));
    auto *flow = window->findChild<SteamSignIn *>("steamSignIn");
    ASSERT_NE(flow, nullptr);
    EXPECT_FALSE(shown("steamCodeField"));
    EXPECT_EQ(textOf("steamSubmit"), QStringLiteral("ارسال کد تأیید"));
    type("steamPhoneField", QStringLiteral("۰۹۱۲۱۲۳۴۵۶۷"));
    shot("steam-link-form.png");

    // Return in the phone field submits the form, and the field for the code appears once the
    // service has answered.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return shown("steamCodeField"); }));
    EXPECT_EQ(accountRequests().last().body, R"({"phone":"09121234567"})");
    click(item("steamAccountChoicePart1"));
    EXPECT_EQ(textOf("steamSubmit"), QStringLiteral("اتصال و ورود"));
    shot("steam-link-code.png");

    click(item("steamClose"));
    // The flow object is destroyed with the dialog, so `flow` must not be used from here on. The
    // account stays signed out because the link was never completed.
    ASSERT_TRUE(spinUntil([&] { return window->findChild<SteamSignIn *>("steamSignIn") == nullptr; }));
    EXPECT_FALSE(controller->account()->signedIn());
}

// The dashboard on a manual clock: the host's counters and the route probes give live-looking values.
class DashboardScreens : public Screens
{
protected:
    // The controller takes the default clock when it is made, so it is set before the start. Time
    // then moves only when a test advances it.
    void prepare() override { KestrixController::setDefaultClock(&clock); }
    void TearDown() override
    {
        Screens::TearDown();
        // The clock is a member of this fixture, so the default must not keep pointing to it after
        // the test.
        KestrixController::setDefaultClock(nullptr);
    }

    // One interface moving `mbitIn` and `mbitOut` megabits per second over the next 2 s.
    void traffic(double mbitIn, double mbitOut)
    {
        // The host reports running totals in bytes, so each call adds to them. At 8 Mbit/s, two
        // seconds add 8 × 1e6 / 8 × 2 = 2,000,000 bytes.
        received += qint64(mbitIn * 1e6 / 8 * 2);
        sent += qint64(mbitOut * 1e6 / 8 * 2);
        native.traffic = QList<InterfaceTraffic>{{7, received, sent}};
    }

    ManualClock clock;
    // The totals start above zero, as only the difference between two readings counts as traffic.
    qint64 received = 5'000'000;
    qint64 sent = 1'000'000;
    // Counts the probes of both routes together; the values and the one-time loss are derived from
    // it.
    int probes = 0;
};

TEST_F(DashboardScreens, LiveValuesChartsAndRouteCards)
{
    DashboardService *dashboard = controller->dashboard();
    // Set before signing in, so the very first round already uses it instead of the network.
    dashboard->setProbe([this](QString target) -> QCoro::Task<Sample> {
        ++probes;
        const double base = target == "1.1.1.1" ? 64 : 18;
        // With two routes per round, calls 5 and 6 are the third round, so each route loses all
        // three packets once.
        if (probes == 5 || probes == 6)
            co_return Sample({}, 3); // everything lost once
        co_return Sample({base + probes % 5, base + 2 + probes % 3, base + 1}, 3);
    });
    // Gives the monitor its starting totals before signing in sets it going.
    traffic(0, 0);
    signIn();
    ASSERT_NE(settled("connectionDashboard"), nullptr);
    EXPECT_TRUE(dashboard->active());
    // A rate needs two readings; after the first there is only a dash, and no peak.
    EXPECT_EQ(readText(findItem(item("downloadReadout"), "readoutValue")), QStringLiteral("—"));
    EXPECT_FALSE(item("trafficPeak")->isVisible());

    // 80 passes of 2 s: the traffic history fills up (45) and the routes are probed on the first pass and
    // every ninth.
    double download = 0;
    for (int i = 1; i <= 80; ++i) {
        // Swings between 1.5 and 7.7 Mbps at most, so the chart has a curve to draw.
        download = 4 + 2.5 * std::sin(i / 3.0) + (i % 4) * 0.4;
        traffic(download, 0.9 + 0.4 * std::cos(i / 2.0));
        // Must be the same two seconds that traffic() reckons with, or the computed rate would
        // differ from the one set.
        clock.advance(std::chrono::seconds(2));
        // Each pass has to be recorded before the clock moves on, or the next totals could replace
        // these unread. The tolerance covers the rounding to whole bytes.
        ASSERT_TRUE(spinUntil([&] {
            return !dashboard->traffic().isEmpty() &&
                   qAbs(dashboard->traffic().last().download - download) < 0.01;
        })) << i;
    }
    // Of the 80 samples the newest 45 are kept, which is the last 90 seconds.
    EXPECT_EQ(dashboard->traffic().size(), 45);
    // One round at the start and one for each full nine of the 80 passes: 1 + 8 = 9.
    EXPECT_EQ(dashboard->internalSamples().size(), 9);
    EXPECT_EQ(readText(findItem(item("downloadReadout"), "readoutValue")),
              QString(QString::number(download, 'f', 2) + " Mbps"));
    EXPECT_TRUE(item("trafficPeak")->isVisible());
    EXPECT_EQ(item("summaryValue3")->property("text").toString(), QStringLiteral("غیرفعال"));

    window->resize(1260, 865);
    nextFrame();
    const QRectF inner = sceneRect(item("internalRouteCard"));
    const QRectF outer = sceneRect(item("externalRouteCard"));
    EXPECT_DOUBLE_EQ(inner.top(), outer.top());
    EXPECT_GT(inner.left(), outer.left()) << "right to left: the internal route first, at the right";
    // The last fade has ended: every chart at full strength.
    QList<QQuickItem *> charts;
    // A lambda cannot call itself by name, so it is handed itself as an argument. It walks the
    // whole item tree, as the charts share one object name.
    const auto collect = [&](const auto &self, QQuickItem *at) -> void {
        if (at->objectName() == "seriesChart")
            charts.append(at);
        for (QQuickItem *child : at->childItems())
            self(self, child);
    };
    collect(collect, window->contentItem());
    EXPECT_EQ(charts.size(), 5); // traffic, and ping and loss of each route
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(charts.begin(), charts.end(), [](QQuickItem *chart) {
            return chart->property("strokeOpacity").toDouble() == 1.0;
        });
    }));
    nextFrame();
    shot("dashboard.png");

    // Tab, window and account decide whether the monitor runs.
    click(settled("navEntry4")); // the list makes its entries once it has its size
    // Leaving the tab stops the monitor by way of the interface's events, so it is waited for; the
    // window's visibility further down takes effect within the call.
    ASSERT_TRUE(spinUntil([&] { return !dashboard->active(); }));
    click(item("navEntry0"));
    ASSERT_TRUE(spinUntil([&] { return dashboard->active(); }));
    controller->workbench()->setWindowVisible(false);
    EXPECT_FALSE(dashboard->active());
    controller->workbench()->setWindowVisible(true);
    EXPECT_TRUE(dashboard->active());
}

TEST_F(DashboardScreens, RouteCardsStackBelow540)
{
    signIn();
    ASSERT_NE(settled("connectionDashboard"), nullptr);
    window->resize(700, 865);
    QQuickItem *cards = item("routeCards");
    // The navigation moves on top below 920 px; the content then takes the whole width less its padding.
    ASSERT_TRUE(spinUntil([&] { return !item("workspace")->property("wide").toBool(); }));
    // In the narrow layout the padding takes 42 px of the window's width. Waiting for that exact
    // difference makes sure the new layout is in place.
    ASSERT_TRUE(spinUntil([&] { return window->width() - cards->width() == 42; })) << cards->width();
    // Turns a wanted card width into a window width: 582 gives cards of 540, side by side, and 581
    // gives 539, stacked.
    const int offset = 42;
    for (const int width : {540, 539}) {
        window->resize(width + offset, 865);
        ASSERT_TRUE(spinUntil([&] { return int(cards->width()) == width; })) << cards->width();
        nextFrame();
        const QRectF inner = sceneRect(item("internalRouteCard"));
        const QRectF outer = sceneRect(item("externalRouteCard"));
        if (width == 540) {
            EXPECT_DOUBLE_EQ(inner.top(), outer.top());
            EXPECT_LE(outer.right(), inner.left());
        } else {
            // Stacked, the internal route stays first, now above the external one with the same
            // left edge.
            EXPECT_LE(inner.bottom(), outer.top());
            EXPECT_DOUBLE_EQ(inner.left(), outer.left());
        }
        shot(QString("dashboard-%1.png").arg(width));
    }

    // The smallest window: the header's title and the route button share the row without overlapping.
    window->resize(window->minimumWidth(), window->minimumHeight());
    ASSERT_TRUE(spinUntil([&] { return window->width() == 560; }));
    nextFrame();
    const QRectF button = sceneRect(item("routesButton"));
    const QRectF subtitle = sceneRect(item("dashboardSubtitle"));
    // From right to left the title comes first and the button ends the row, so the button must
    // stop before the subtitle and still begin inside the window.
    EXPECT_LE(button.right(), subtitle.left());
    EXPECT_GE(button.left(), 0);
    shot("dashboard-minimum.png");
}

// The copy run from a customer's account: nothing is updated from here.
class CustomerScreens : public Screens
{
protected:
    // Set before the start, so the program already finds itself in a customer's session when it is
    // made.
    void prepare() override { qputenv("FERROWIN_CUSTOMER_SESSION", "1"); }
    void TearDown() override
    {
        Screens::TearDown();
        qunsetenv("FERROWIN_CUSTOMER_SESSION");
    }
};

TEST_F(CustomerScreens, SettingsHaveNoUpdatePanel)
{
    signIn();
    ASSERT_NE(settled("workspace"), nullptr);
    click(settled("navEntry4")); // the list makes its entries once it has its size
    ASSERT_NE(settled("settingsTab"), nullptr);
    // Both panels still exist in the tab and are only hidden; the visible overlay switch shows
    // that the rest of the settings remains.
    EXPECT_FALSE(item("updatePanel")->isVisible());
    EXPECT_FALSE(item("routeFailoverPanel")->isVisible());
    EXPECT_TRUE(item("overlaySwitch")->isVisible());
    shot("settings-customer.png");
}

TEST_F(Screens, ReleaseNotesDialogWithoutNotes)
{
    signIn();
    ASSERT_NE(settled("workspace"), nullptr);
    // The dialog is not an item of the scene but an object owned under the window, so it is
    // searched among the QObject children and opened by its method's name.
    QObject *dialog = window->findChild<QObject *>("releaseNotesDialog");
    ASSERT_NE(dialog, nullptr);
    QMetaObject::invokeMethod(dialog, "open");
    QQuickItem *empty = settled("releaseNotesEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->property("text").toString(),
              QStringLiteral("جزئیات تغییرات برای این نسخه در دسترس نیست."));
    shot("release-notes.png");
    click(item("releaseNotesClose"));
    // Closing may take a transition, so the dialog is given time to disappear.
    EXPECT_TRUE(spinUntil([&] { return !dialog->property("visible").toBool(); }));
}

// Works without signing in: the button belongs to the window, and the fake host counts the
// requests to hide it.
TEST_F(Screens, TrayButtonAsksTheHostToHide)
{
    click(item("trayButton"));
    EXPECT_TRUE(spinUntil([&] { return native.windowHides == 1; }));
}
} // namespace
