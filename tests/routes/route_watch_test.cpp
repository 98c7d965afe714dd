#include "routes/route_watch.h"
#include "testsupport/manual_clock.h"

#include <gtest/gtest.h>

#include <QList>

using namespace std::chrono_literals;

namespace {
// A route whose attempts answer as `up` says, and other routes that qualify as `spare` says.
struct FakeRoutes
{
    ManualClock clock;
    bool up = true;
    bool busy = false;
    QList<QString> spares{QStringLiteral("B"), QStringLiteral("C")};
    int checks = 0;
    int replacements = 0;
    QList<RouteWatchReport> reports;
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
        hooks.replace = [this]() -> QCoro::Task<std::optional<QString>> {
            ++replacements;
            if (spares.isEmpty())
                co_return std::nullopt;
            up = true; // the new route carries
            co_return spares.takeFirst();
        };
        hooks.report = [this](const RouteWatchReport &r) { reports.append(r); };
        watch = std::make_unique<RouteWatch>(clock, QStringLiteral("A"), hooks);
        watch->start();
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
    EXPECT_EQ(f.replacements, 0);

    f.up = false;
    f.clock.advance(4s);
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
    EXPECT_EQ(f.replacements, 1);
    EXPECT_EQ(f.events(), (QList{RouteWatchEvent::down, RouteWatchEvent::noAlternative}));

    f.clock.advance(29s);
    EXPECT_EQ(f.replacements, 1);
    f.clock.advance(2s);
    EXPECT_EQ(f.replacements, 2);
    f.clock.advance(31s);
    EXPECT_EQ(f.replacements, 3);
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
