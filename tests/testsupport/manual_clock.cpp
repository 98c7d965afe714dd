/*
 * Gives tests timers that fire only inside advance(), which jumps from one due time to the next
 * instead of waiting. The clock holds its timers weakly, so a parent may delete them, but start()
 * reads the clock, which must still exist.
 */
#include "testsupport/manual_clock.h"

#include <algorithm>
#include <optional>

class ManualClock::Timer final : public ClockTimer
{
public:
    Timer(ManualClock *owner, QObject *parent) : ClockTimer(parent), clock(owner) {}

    void start(std::chrono::milliseconds value) override
    {
        interval = std::max(value, std::chrono::milliseconds(0));
        due = clock->elapsed + interval;
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }

    ManualClock *clock;
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds due{0};
    bool active = false;
};

ManualClock::ManualClock(QDateTime start) : wallStart(std::move(start)) {}

ClockTimer *ManualClock::createTimer(QObject *parent)
{
    auto *timer = new Timer(this, parent);
    timers.append(timer);
    return timer;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    const std::chrono::milliseconds end = elapsed + duration;
    // The earliest timer is searched anew each round because a handler may start, stop or delete
    // timers. Equal due times fire in order of creation.
    for (;;) {
        timers.removeAll(nullptr);
        Timer *next = nullptr;
        for (const QPointer<Timer> &t : std::as_const(timers))
            if (t && t->active && t->due <= end && (!next || t->due < next->due))
                next = t;
        if (!next)
            break;
        wallOffset += next->due - elapsed;
        elapsed = next->due;
        // Settled before the signal, so a handler can restart or stop its timer. The minimum of 1
        // ms keeps a repeating zero interval from firing forever at one instant.
        if (next->isSingleShot())
            next->active = false;
        else
            next->due = elapsed + std::max(next->interval, std::chrono::milliseconds(1));
        Q_EMIT next->timeout();
    }
    wallOffset += end - elapsed;
    elapsed = end;
}

int ManualClock::activeTimers() const
{
    return int(std::count_if(timers.cbegin(), timers.cend(),
                             [](const QPointer<Timer> &t) { return t && t->active; }));
}
