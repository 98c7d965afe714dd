/*
 * Tests Workbench, the object that runs one workflow at a time and holds the notice shown for it.
 * A workflow is a coroutine handed to run(), and the tests read its outcome from message(),
 * noticeKind(), busy() and the lines added to a log file. They also pin down the log line of a
 * detached task, the refusal of overlapping workflows, the effect of dispose() and the environment
 * variable that marks a customer session.
 */
#include "core/state_files.h"
#include "core/tasks.h"
#include "core/workbench.h"
#include "logging/log_file.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct Fixture
{
    QTemporaryDir dir;
    ChannelMessenger messenger;
    // Members are built in declaration order, so dir and messenger exist before these options
    // refer to them, and they are destroyed after bench.
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.dataDir = dir.path();
        return o;
    }()};
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The notice a failure gives, and the log line that says why when the notice does not.
TEST(Workbench, RunMapsFailuresToNoticesAndLogsWhatTheNoticeHides)
{
    struct Case
    {
        // Thrown from inside the workflow. The last case throws an int, which has no what() to
        // report.
        std::function<void()> fail;
        QString text;
        KestrixNoticeKind kind;
        QByteArray logged; // empty: nothing logged
    };
    const Case cases[] = {
        {[] { throw NoticeError("known", KestrixNoticeKind::warning); },
         "known",
         KestrixNoticeKind::warning,
         {}},
        {[] { throw std::runtime_error("Invalid adapter"); }, Workbench::genericFailureText(),
         KestrixNoticeKind::error,
         "warning kestrix.core: workflow failed: std::runtime_error: Invalid adapter\n"},
        {[] { throw FileError("Cannot create /x"); }, Workbench::genericFailureText(),
         KestrixNoticeKind::error, "warning kestrix.core: workflow failed: FileError: Cannot create /x\n"},
        {[] { throw 42; }, Workbench::genericFailureText(), KestrixNoticeKind::error,
         "warning kestrix.core: workflow failed: a failure of unknown type\n"},
    };
    Fixture f;
    const LogFile log(LogFile::pathIn(f.dir.path()), false);
    for (const Case &c : cases) {
        // All cases share one log file. Remembering its size lets mid(before) cut out just what
        // this case wrote.
        const qsizetype before = fileBytes(log.path()).size();
        runTask(f.bench.run([&]() -> QCoro::Task<> {
            // Suspends first, so the exception is raised after a resumption and not while run() is
            // still on the caller's stack.
            co_await QCoro::sleepFor(1ms);
            c.fail();
        }));
        EXPECT_EQ(f.bench.message(), c.text);
        EXPECT_EQ(f.bench.noticeKind(), c.kind);
        EXPECT_FALSE(f.bench.busy());
        const QByteArray written = fileBytes(log.path()).mid(before);
        // A notice that already says what went wrong needs no log line. The others must add
        // exactly one line, whose beginning is left open because only its end is compared.
        if (c.logged.isEmpty())
            EXPECT_EQ(written, QByteArray());
        else
            EXPECT_TRUE(written.endsWith(c.logged) && written.count('\n') == 1) << written.toStdString();
    }
    // Off Windows the generic text names the system's permissions, not Windows'.
    EXPECT_EQ(
        Workbench::genericFailureText(),
        QStringLiteral(
            "انجام عملیات ممکن نبود. مقدارها، اتصال اینترنت و دسترسی‌های سیستم را بررسی کن."));
}

TEST(Workbench, DetachedTaskFailureIsLogged)
{
    QTemporaryDir dir;
    const LogFile log(LogFile::pathIn(dir.path()), false);
    bool ended = false;
    // The flag comes in as a parameter, not a capture. The closure is a temporary that dies with
    // this statement, while parameters live in the coroutine's frame until it ends.
    detach([](bool *done) -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        *done = true;
        // No suspension lies between setting the flag and this throw, so both happen in the same
        // resumption.
        throw FileError("Cannot rename settings.json.tmp: No space left on device");
    }(&ended));
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_TRUE(
        fileBytes(log.path())
            .endsWith(
                "warning kestrix.core: background task failed: FileError: Cannot rename settings.json.tmp: No space left "
                "on device\n"))
        << fileBytes(log.path()).toStdString();
}

TEST(Workbench, SecondWorkflowWhileBusyDoesNothing)
{
    Fixture f;
    bool secondRan = false;
    // The task runs up to its first suspension right away, so busy() is already true before
    // anything awaits it.
    auto first = f.bench.run([&]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(30ms);
        f.bench.setNotice("done", KestrixNoticeKind::success);
    });
    EXPECT_TRUE(f.bench.busy());
    EXPECT_EQ(f.bench.message(), "");
    // A marker: an accepted second run would start by clearing the message, so finding "kept"
    // afterwards shows it was turned away early.
    f.bench.setNotice("kept", KestrixNoticeKind::warning);
    runTask(f.bench.run([&]() -> QCoro::Task<> {
        secondRan = true;
        co_return;
    }));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(f.bench.message(), "kept");
    runTask(std::move(first));
    EXPECT_EQ(f.bench.message(), "done");
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::success);
    EXPECT_FALSE(f.bench.busy());
}

TEST(Workbench, NoticesNotifyUntilDisposedAndLifetimesEnd)
{
    Fixture f;
    int notified = 0;
    QObject::connect(&f.bench, &Workbench::changed, [&] { ++notified; });
    const Lifetime alive = f.bench.lifetime();
    // setNotice stores the notice without emitting changed, while setMessage stores it and emits.
    f.bench.setNotice("quiet", KestrixNoticeKind::error);
    EXPECT_EQ(notified, 0);
    f.bench.setMessage("loud", KestrixNoticeKind::success);
    EXPECT_EQ(notified, 1);
    // This call emits too, which makes the count 2. It must still be 2 after dispose().
    f.bench.setMessage("", 9); // a kind out of range is clamped
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::error);
    EXPECT_TRUE(alive);
    f.bench.dispose();
    EXPECT_FALSE(alive);
    // lifetime() ends with dispose(), while existence() still holds as long as the object itself
    // is there.
    EXPECT_TRUE(f.bench.existence());
    f.bench.setMessage("after");
    EXPECT_EQ(notified, 2);
    bool ran = false;
    runTask(f.bench.run([&]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_FALSE(ran);
}

TEST(Workbench, CustomerSessionIsExactlyOne)
{
    const char *values[] = {"1", "true", "01", ""};
    for (const char *v : values) {
        // Set before the fixture is built, because the workbench takes its session kind at
        // construction. Only the exact text "1" counts, so "01" and "true" do not.
        qputenv("FERROWIN_CUSTOMER_SESSION", v);
        Fixture f;
        EXPECT_EQ(f.bench.customerSession(), QByteArray(v) == "1") << v;
    }
    qunsetenv("FERROWIN_CUSTOMER_SESSION");
}
} // namespace
