/*
 * Implements the clock interface on Qt's elapsed timer, UTC time and event loop timers.
 */
#include "net/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {
class SystemTimer final : public ClockTimer
{
public:
    explicit SystemTimer(QObject *parent) : ClockTimer(parent), timer(this)
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            // The inner timer repeats by itself, so a single shot is stopped here, before the
            // signal: a slot then sees it inactive and may start it again.
            if (isSingleShot())
                timer.stop();
            Q_EMIT timeout();
        });
    }

    void start(std::chrono::milliseconds interval) override { timer.start(interval); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};
} // namespace

std::chrono::milliseconds SystemClock::monotonic() const
{
    // Counting begins at the first call, so a reading has meaning only against another one from
    // this process.
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return std::chrono::milliseconds(origin.elapsed());
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

ClockTimer *SystemClock::createTimer(QObject *parent)
{
    return new SystemTimer(parent);
}

SystemClock &SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}
