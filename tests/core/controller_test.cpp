/*
 * Drives a KestrixController through its coroutines and checks the public fields they leave
 * behind. A ChannelMessenger joins the controller to a host end in the same process, so host calls
 * need no real window. The order of calls matters: initTask makes the controller ready and starts
 * its timers, _work lets one workflow at a time hold the busy flag, and dispose stops the timers,
 * drops the host handler and still writes a pending save.
 */
#include "core/controller.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QCoroTimer>

#include <gtest/gtest.h>

namespace {
// Expected for exceptions that are not a WindowsDnsException: their own text, such as "Invalid
// adapter", must not reach the notice.
const QString generic = QStringLiteral("انجام عملیات ممکن نبود. مقدارها، اتصال اینترنت و مجوز ویندوز را بررسی کن.");

// The messenger is declared before the controller that keeps its address, so it is built first and
// destroyed last.
struct Fixture
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller{&messenger};
};

TEST(Controller, InitialStateWithoutFiles)
{
    Fixture f;
    // Construction alone does not make the controller ready; the values below are checked after
    // initTask has found no settings file.
    EXPECT_FALSE(f.controller.ready);
    runTask(f.controller.initTask());
    EXPECT_TRUE(f.controller.ready);
    EXPECT_TRUE(f.controller.overlay);
    EXPECT_EQ(f.controller.corner, 1);
    EXPECT_DOUBLE_EQ(f.controller.opacity, 0.65);
    EXPECT_FALSE(f.controller.shareUsage);
    EXPECT_TRUE(f.controller.autoUpdate);
    EXPECT_TRUE(f.controller.savedResolvers.isEmpty());
    EXPECT_TRUE(f.controller.customGames.isEmpty());
    EXPECT_EQ(f.controller.effectiveEngine(), ""); // no engine beside the test binary
    EXPECT_FALSE(QFileInfo::exists(f.data.dataDir())); // loading touches no file
    f.controller.dispose();
}

TEST(Controller, WorkRunsOneWorkflowAndMapsFailures)
{
    struct Case
    {
        std::function<void()> fail;
        QString text;
        KestrixNoticeKind kind;
    };
    // The last case throws an int, which no handler for std::exception would catch, so _work has
    // to cope with any thrown type.
    const Case cases[] = {
        {[] { throw WindowsDnsException(DnsFailure::permission); },
         QStringLiteral("تأیید مدیر ویندوز دریافت نشد. برای تغییر DNS، درخواست ویندوز را تأیید کن."),
         KestrixNoticeKind::warning},
        {[] { throw WindowsDnsException(DnsFailure::adapterMissing); },
         QStringLiteral("کارت شبکه پیدا نشد. اتصال کارت را بررسی و فهرست را تازه‌سازی کن."), KestrixNoticeKind::error},
        {[] { throw WindowsDnsException(DnsFailure::rolledBack); },
         QStringLiteral("ویندوز تغییر DNS را نپذیرفت. Kestrix تنظیم پیش از این تلاش را بازیابی کرد."),
         KestrixNoticeKind::error},
        {[] { throw WindowsDnsException(DnsFailure::uncertain); },
         QStringLiteral("اعمال DNS تأیید نشد. نسخهٔ پشتیبان برای بازیابی در Kestrix محفوظ است."),
         KestrixNoticeKind::error},
        {[] { throw std::runtime_error("Invalid adapter"); }, generic, KestrixNoticeKind::error},
        {[] { throw 42; }, generic, KestrixNoticeKind::error},
    };
    Fixture f;
    for (const Case &c : cases) {
        // Set by hand before each run to show that _work also clears this flag when the workflow
        // fails.
        f.controller.comparingProxies = true;
        runTask(f.controller._work([&]() -> QCoro::Task<> {
            // The pause suspends the workflow first, so the failure arrives from a resumed
            // coroutine and not during the call to _work.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            c.fail();
        }));
        EXPECT_EQ(f.controller.message, c.text);
        EXPECT_EQ(f.controller.noticeKind, c.kind);
        EXPECT_FALSE(f.controller.busy);
        EXPECT_FALSE(f.controller.comparingProxies);
    }
}

TEST(Controller, SecondWorkflowWhileBusyDoesNothing)
{
    Fixture f;
    bool secondRan = false;
    // A QCoro task starts running when it is called, so this one is already suspended in its
    // sleep, with busy set, when the next line runs.
    auto first = f.controller._work([&]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        f.controller._setNotice("done", KestrixNoticeKind::success);
    });
    EXPECT_TRUE(f.controller.busy);
    EXPECT_EQ(f.controller.message, "");
    // A marker between the two workflows: had the refused one cleared or replaced the message on
    // its way out, "kept" would be lost.
    f.controller._setNotice("kept", KestrixNoticeKind::warning);
    runTask(f.controller._work([&]() -> QCoro::Task<> {
        secondRan = true;
        co_return;
    }));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(f.controller.message, "kept");
    // The first workflow refers to `f`, so it must finish before the fixture goes. It also shows
    // that the refused call did not disturb it.
    runTask(std::move(first));
    EXPECT_EQ(f.controller.message, "done");
    EXPECT_EQ(f.controller.noticeKind, KestrixNoticeKind::success);
    EXPECT_FALSE(f.controller.busy);
}

TEST(Controller, NoticesAndNotification)
{
    Fixture f;
    int notified = 0;
    QObject::connect(&f.controller, &KestrixController::changed, [&] { ++notified; });
    // _setNotice only stores the notice; setMessage stores it and emits changed.
    f.controller._setNotice("quiet", KestrixNoticeKind::error);
    EXPECT_EQ(notified, 0);
    f.controller.setMessage("loud", KestrixNoticeKind::success);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(f.controller.noticeKind, KestrixNoticeKind::success);
    // Without a kind the notice falls back to info and does not keep the success of the call
    // before.
    f.controller.setMessage("");
    EXPECT_EQ(f.controller.noticeKind, KestrixNoticeKind::info);
    f.controller.dispose();
    f.controller.setMessage("after");
    // The two are "loud" and the empty message; after dispose nothing is emitted.
    EXPECT_EQ(notified, 2);
}

TEST(Controller, WindowVisibleFromTheHost)
{
    Fixture f;
    runTask(f.controller.initTask());
    MethodChannel host(kestrixChannelName, &f.messenger, ChannelMessenger::End::Host);
    struct Step
    {
        ChannelValue argument;
        bool visible;
    };
    // Only a real boolean true shows the window; text, a number and an empty value count as false.
    // The true steps before "yes" and 1 make the false that follows a change and not a leftover.
    const Step steps[] = {{false, false}, {true, true}, {"yes", false}, {true, true}, {qint32(1), false}, {{}, false}};
    for (const Step &s : steps) {
        EXPECT_TRUE(runTask(host.invokeMethod("windowVisible", s.argument)).isNull());
        EXPECT_EQ(f.controller.windowVisible, s.visible);
    }
    f.controller.windowVisible = true;
    // An unknown method is answered with null and must leave the state alone, which is why the
    // flag is set to true first.
    EXPECT_TRUE(runTask(host.invokeMethod("somethingElse", false)).isNull());
    EXPECT_TRUE(f.controller.windowVisible);

    f.controller.dispose(); // removes the handler
    EXPECT_THROW(runTask(host.invokeMethod("windowVisible", false)), MissingImplementationError);
}

TEST(Controller, InitStartsTimersAndDisposeStopsThem)
{
    Fixture f;
    runTask(f.controller.initTask());
    ASSERT_NE(f.controller.monitorTimer, nullptr);
    // Three seconds for the monitor, four hours for usage and five for updates, in milliseconds.
    EXPECT_EQ(f.controller.monitorTimer->interval(), 3000);
    EXPECT_EQ(f.controller.usageTimer->interval(), 14400 * 1000);
    EXPECT_EQ(f.controller.updateTimer->interval(), 18000 * 1000);
    EXPECT_TRUE(f.controller.monitorTimer->isActive());
    // The save timer is made by a change to the settings, so dispose has a pending one to stop
    // here.
    f.controller.settingsChanged();
    ASSERT_NE(f.controller.saveTimer, nullptr);
    f.controller.dispose();
    EXPECT_EQ(f.controller.monitorTimer, nullptr);
    EXPECT_EQ(f.controller.saveTimer, nullptr);
    EXPECT_TRUE(f.controller.disposed);
}

TEST(Controller, DisposeWritesTheSettingsBeforeTheControllerIsGone)
{
    // Declared outside the inner block so that the data folder outlives the controller and the
    // file can still be read.
    ScopedDataDir data;
    {
        ChannelMessenger messenger;
        KestrixController controller(&messenger);
        runTask(controller.initTask());
        controller.corner = 0;
        controller.settingsChanged(); // pending debounce
        controller.dispose();
    } // destroyed without spinning the loop: the queued write still lands
    QFile f(data.dataDir() + "/settings.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(R"("corner":0)"));
}

TEST(Controller, CustomerSessionIsExactlyOne)
{
    const char *values[] = {"1", "true", "01", ""};
    for (const char *v : values) {
        // The variable is set before the fixture is built, so each controller is constructed under
        // its own value.
        qputenv("FERROWIN_CUSTOMER_SESSION", v);
        Fixture f;
        EXPECT_EQ(f.controller.customerSession, QByteArray(v) == "1") << v;
        f.controller.engine = "/opt/xray";
        // In a customer session the configured engine is ignored: "1" gives an empty path, while
        // "01" and "true" give "/opt/xray".
        EXPECT_EQ(f.controller.effectiveEngine(), f.controller.customerSession ? "" : "/opt/xray");
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // last value.
    qunsetenv("FERROWIN_CUSTOMER_SESSION");
}
} // namespace
