#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs `task` on a real event loop until it ends and gives its result; rethrows what it threw.
// Fails with std::runtime_error when it does not end within `limit`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto wrapper = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            result.emplace(co_await t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper(std::move(task));
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

void runTask(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Spins the event loop for `duration` (for timers under test, never as a synchronisation guess).
void spin(std::chrono::milliseconds duration);

// Spins the event loop until `condition` holds or `limit` passes; gives whether it held.
bool spinUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// A temporary LOCALAPPDATA for the life of the object; the data directory is dataDir().
class ScopedDataDir
{
public:
    ScopedDataDir();
    ~ScopedDataDir();
    QString base() const { return dir.path(); }
    QString dataDir() const { return dir.path() + "/Ferrowin Kestrix"; }

private:
    QTemporaryDir dir;
    QByteArray previous;
    bool hadPrevious;
};
