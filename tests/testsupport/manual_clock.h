#pragma once

#include "net/clock.h"

#include <QList>
#include <QPointer>

// A clock that moves only when the test says so. Timers fire inside advance(), in the order they
// fall due, with the clock standing at their due time.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC));

    std::chrono::milliseconds monotonic() const override { return elapsed; }
    QDateTime now() const override { return wallStart.addMSecs(wallOffset.count()); }
    ClockTimer *createTimer(QObject *parent) override;

    // Moves both clocks forward by `duration`, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds duration);
    // Sets the wall clock back or forward without moving the monotonic clock (a user changing the time).
    void stepWallClock(std::chrono::milliseconds delta) { wallOffset += delta; }
    // Timers that run now.
    int activeTimers() const;

private:
    class Timer;
    friend class Timer;

    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds wallOffset{0};
    QDateTime wallStart;
    QList<QPointer<Timer>> timers;
};
