/*
 * Lets a test wait while the event loop keeps running, and gives it a private LOCALAPPDATA that is
 * put back afterwards.
 */
#include "testsupport/test_support.h"

#include <QElapsedTimer>

void runTask(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    // The template stores a result, which void cannot be, so the task is wrapped in one that gives
    // true.
    runTask(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await t;
            co_return true;
        }(std::move(task)),
        limit);
}

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            return false;
        spin(std::chrono::milliseconds(5));
    }
    return true;
}

ScopedDataDir::ScopedDataDir()
    : previous(qgetenv("LOCALAPPDATA")), hadPrevious(qEnvironmentVariableIsSet("LOCALAPPDATA"))
{
    qputenv("LOCALAPPDATA", dir.path().toUtf8());
}

ScopedDataDir::~ScopedDataDir()
{
    // An empty value and an unset variable read the same through qgetenv, hence the separate flag.
    if (hadPrevious)
        qputenv("LOCALAPPDATA", previous);
    else
        qunsetenv("LOCALAPPDATA");
}
