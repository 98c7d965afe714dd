#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>

// A timer driven by a Clock: the system's event loop in the program, the test's hand in tests.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void setSingleShot(bool value) { single = value; }
    bool isSingleShot() const { return single; }

    // Starts the timer, or starts it anew when it runs.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();

private:
    bool single = false;
};

// Where time comes from. Intervals and cadences are measured on the monotonic clock, which never
// goes back; the wall clock is only for what the user sees.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual std::chrono::milliseconds monotonic() const = 0;
    virtual QDateTime now() const = 0; // UTC
    // A new stopped timer owned by `parent`.
    virtual ClockTimer *createTimer(QObject *parent) = 0;
};

// The machine's clocks and the event loop's precise timers.
class SystemClock final : public Clock
{
public:
    std::chrono::milliseconds monotonic() const override;
    QDateTime now() const override;
    ClockTimer *createTimer(QObject *parent) override;

    // The one instance that code without a clock of its own uses.
    static SystemClock &instance();
};
