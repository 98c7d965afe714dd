#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>

class QQuickWindow;
class QTimer;

// The scripted run of bench/idle_footprint.sh, made only when KESTRIX_BENCH_SCRIPT is set to
// "email password seconds". It prints the wall clock (nanoseconds) of the first frame on screen, signs
// in with the account once the controller is ready, then keeps the dashboard, the settings tab and the
// hidden window for the given seconds each, and ends the program. Each step is one line on standard
// output, with the number of frames drawn so far.
class BenchScript : public QObject
{
public:
    // Null when the environment asks for no run (or the value is malformed).
    static BenchScript *fromEnvironment(QQuickWindow *window, std::function<void()> hide, QObject *parent);

private:
    BenchScript(QQuickWindow *window, QStringList words, std::function<void()> hide, QObject *parent);
    void step();
    void print(const char *line);

    QPointer<QQuickWindow> window;
    QString email;
    QString password;
    int phaseMs = 0;
    std::function<void()> hideWindow;
    QTimer *poll = nullptr;
    int stage = 0;
    std::atomic<long> frames{0}; // counted on the render thread
};
