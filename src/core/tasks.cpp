/*
 * Lets a coroutine run on after its caller returns, ending any exception it throws in a log
 * warning.
 */
#include "core/tasks.h"

#include "logging/categories.h"
#include "logging/failure.h"

namespace {
QCoro::Task<> finish(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        qCWarning(lcCore, "background task failed: %s", qUtf8Printable(currentFailure()));
    }
}
} // namespace

void detach(QCoro::Task<> task)
{
    finish(std::move(task));
}
