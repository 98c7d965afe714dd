#include "net/clock.h"
#include "routes/route_watch.h"
#include "testsupport/manual_clock.h"

#include <gtest/gtest.h>

#include <QList>

#include <coroutine>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {
// A route whose attempts answer as `up` says, and other routes that qualify as `spares` says; a
// comparison takes `comparison` on the clock.
struct FakeRoutes
{
    ManualClock clock;
    bool up = true;
    bool busy = false;
    QList<QString> spares{QStringLiteral("B"), QStringLiteral("C")};
    std::chrono::milliseconds comparison{0};
    int checks = 0;
    int rankings = 0;
    int replacements = 0;
    QList<RouteWatchReport> reports;
    QList<std::chrono::milliseconds> switchedAt;
    std::unique_ptr<RouteWatch> watch;

    FakeRoutes()
    {
        RouteWatchHooks hooks;
        hooks.check = [this](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
            EXPECT_EQ(limit, 1500ms);
            ++checks;
            co_return up;
        };
        hooks.allowed = [this] { return !busy; };
        hooks.rank = [this]() { return rank(this); };
        hooks.replace = [this](QList<ProxyProfile> order) { return replace(this, std::move(order)); };
        hooks.report = [this](const RouteWatchReport &r) {
            reports.append(r);
            if (r.event == RouteWatchEvent::switched)
                switchedAt.append(clock.monotonic());
        };
        watch = std::make_unique<RouteWatch>(clock, QStringLiteral("A"), hooks);
        watch->start();
    }

    // Resumes inside advance() once `wait` has passed on the clock.
    struct Pause
    {
        ClockTimer *timer;
        std::chrono::milliseconds wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            QObject::connect(timer, &ClockTimer::timeout, [handle] { handle.resume(); });
            timer->start(wait);
        }
        void await_resume() const noexcept {}
    };
    std::vector<std::unique_ptr<ClockTimer>> timers;

    static QCoro::Task<QList<ProxyProfile>> rank(FakeRoutes *f)
    {
        ++f->rankings;
        if (f->comparison > 0ms) {
            ClockTimer *timer = f->timers.emplace_back(f->clock.createTimer(nullptr)).get();
            timer->setSingleShot(true);
            co_await Pause{timer, f->comparison};
        }
        QList<ProxyProfile> order;
        for (const QString &name : std::as_const(f->spares))
            order.append(ProxyProfile{name, QStringLiteral("vless"), {}});
        co_return order;
    }

    static QCoro::Task<std::optional<QString>> replace(FakeRoutes *f, QList<ProxyProfile> order)
    {
        ++f->replacements;
        EXPECT_FALSE(order.isEmpty());
        const QString chosen = order.first().tag;
        f->spares.removeAll(chosen);
        f->up = true; // the new route carries
        co_return chosen;
    }

    QList<RouteWatchEvent> events() const
    {
        QList<RouteWatchEvent> seen;
        for (const RouteWatchReport &r : reports)
            seen.append(r.event);
        return seen;
    }
};
} // namespace

TEST(RouteWatch, ChecksEveryTwoSecondsAndReplacesAfterTwoMisses)
{
    FakeRoutes f;
    f.clock.advance(10s);
    EXPECT_EQ(f.checks, 5);
    EXPECT_TRUE(f.reports.isEmpty());

    // One miss alone is forgiven.
    f.up = false;
    f.clock.advance(2s);
    f.up = true;
    f.clock.advance(2s);
    EXPECT_TRUE(f.reports.isEmpty());
    EXPECT_EQ(f.rankings, 1); // compared from the miss on, then dropped
    EXPECT_EQ(f.replacements, 0);

    f.up = false;
    f.clock.advance(4s);
    EXPECT_EQ(f.rankings, 2);
    EXPECT_EQ(f.replacements, 1);
    ASSERT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::switched}));
    EXPECT_EQ(f.reports[1].route, QStringLiteral("A"));
    EXPECT_EQ(f.reports[1].replacement, QStringLiteral("B"));
    EXPECT_EQ(f.watch->route(), QStringLiteral("B"));
    const int checks = f.checks;
    f.clock.advance(2s);
    EXPECT_EQ(f.checks, checks + 1); // the new route is watched on
}

TEST(RouteWatch, NoAlternativeIsSaidOnceAndRetriedEveryThirtySeconds)
{
    FakeRoutes f;
    f.spares.clear();
    f.up = false;
    f.clock.advance(4s);
    EXPECT_EQ(f.rankings, 1);
    EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::noAlternative}));

    f.clock.advance(29s);
    EXPECT_EQ(f.rankings, 1);
    f.clock.advance(2s);
    EXPECT_EQ(f.rankings, 2);
    f.clock.advance(31s);
    EXPECT_EQ(f.rankings, 3);
    EXPECT_EQ(f.replacements, 0);
    EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::noAlternative}));
    EXPECT_EQ(f.watch->route(), QStringLiteral("A"));

    // Back again: said once; a later death is announced anew.
    f.up = true;
    f.clock.advance(2s);
    EXPECT_EQ(f.events().last(), RouteWatchEvent::recovered);
    f.up = false;
    f.clock.advance(4s);
    EXPECT_EQ(f.events().mid(3), (QList{RouteWatchEvent::down, RouteWatchEvent::noAlternative}));
}

TEST(RouteWatch, HoldsSixtySecondsAfterASwitch)
{
    FakeRoutes f;
    f.up = false;
    f.clock.advance(4s);
    ASSERT_EQ(f.watch->route(), QStringLiteral("B"));

    // B dies at once: no second switch within the hold.
    f.up = false;
    f.clock.advance(50s);
    EXPECT_EQ(f.replacements, 1);
    EXPECT_EQ(f.watch->route(), QStringLiteral("B"));
    EXPECT_TRUE(f.watch->down());
    f.clock.advance(12s);
    EXPECT_EQ(f.replacements, 2);
    EXPECT_EQ(f.watch->route(), QStringLiteral("C"));
}

TEST(RouteWatch, NothingRunsWhileNotAllowedOrAfterStop)
{
    FakeRoutes f;
    f.busy = true;
    f.up = false;
    f.clock.advance(20s);
    EXPECT_EQ(f.checks, 0);
    f.busy = false;
    f.clock.advance(4s);
    EXPECT_EQ(f.replacements, 1);

    f.watch->stop();
    f.up = false;
    const int checks = f.checks;
    f.clock.advance(120s);
    EXPECT_EQ(f.checks, checks);
    EXPECT_FALSE(f.watch->running());
    f.watch.reset();
    f.clock.advance(10s); // no timer of the watch is left
    EXPECT_EQ(f.clock.activeTimers(), 0);
}

// The comparison starts at the first miss: the switch comes as soon as the second miss and the comparison
// are both over, never a whole comparison after the second miss.
TEST(RouteWatch, ComparesFromTheFirstMiss)
{
    struct Case
    {
        std::chrono::milliseconds comparison;
        std::chrono::milliseconds switched; // after the watch began; the misses come at 2 s and 4 s
    };
    for (const Case &c : {Case{0ms, 4s}, Case{1s, 4s}, Case{3s, 5s}, Case{6s, 8s}}) {
        SCOPED_TRACE(c.comparison.count());
        FakeRoutes f;
        const auto began = f.clock.monotonic();
        f.comparison = c.comparison;
        f.up = false;
        f.clock.advance(10s);
        EXPECT_EQ(f.rankings, 1);
        EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::switched}));
        ASSERT_EQ(f.switchedAt.size(), 1);
        EXPECT_EQ(f.switchedAt.first() - began, c.switched);
        EXPECT_EQ(f.watch->route(), QStringLiteral("B"));
    }
}

TEST(RouteWatch, AnAnswerDuringTheComparisonDropsIt)
{
    FakeRoutes f;
    f.comparison = 5s;
    f.up = false;
    f.clock.advance(2s); // a miss: compared until 7 s
    f.up = true;
    f.clock.advance(2s); // an answer at 4 s
    f.up = false;
    f.clock.advance(5s); // misses at 6 s and 8 s: down; the dropped comparison is not used
    EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down}));
    EXPECT_EQ(f.replacements, 0);
    f.clock.advance(5s); // a comparison of its own, 8 s to 13 s
    EXPECT_EQ(f.rankings, 2);
    EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::switched}));
    EXPECT_EQ(f.watch->route(), QStringLiteral("B"));
}
