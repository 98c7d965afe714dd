#pragma once

#include <QTimer>

#include <coroutine>

namespace kestrix::detail {
// Resumes the coroutine that awaits it once fire() has been called; the resumption is queued
// on the event loop, so the signal that fired it has returned before the waiter goes on.
class Latch
{
public:
    bool await_ready() const noexcept { return fired; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiting = handle; }
    void await_resume() const noexcept {}

    void fire()
    {
        if (fired)
            return;
        fired = true;
        if (waiting)
            QTimer::singleShot(0, [handle = waiting] { handle.resume(); });
    }
    bool done() const { return fired; }

private:
    bool fired = false;
    std::coroutine_handle<> waiting;
};
} // namespace kestrix::detail
