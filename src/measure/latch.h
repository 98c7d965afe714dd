#pragma once

#include <QTimer>

#include <coroutine>

namespace kestrix::detail {
// `co_await latch.wait()` resumes once fire() has been called; the resumption is queued on the
// event loop, so the signal that fired it has returned before the waiter goes on. (QCoro copies
// what is awaited, hence the small awaiter that points back here.)
class Latch
{
public:
    struct Awaiter
    {
        Latch *latch;
        bool await_ready() const noexcept { return latch->fired; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { latch->waiting = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    // A callable that fires this latch, to connect signals to.
    struct Trigger
    {
        Latch *latch;
        void operator()() const { latch->fire(); }
    };
    Trigger trigger() { return Trigger{this}; }

    void fire()
    {
        if (fired)
            return;
        fired = true;
        if (waiting)
            // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
            QTimer::singleShot(0, [handle = waiting] { handle.resume(); });
    }
    bool done() const { return fired; }

private:
    bool fired = false;
    std::coroutine_handle<> waiting;
};
} // namespace kestrix::detail
