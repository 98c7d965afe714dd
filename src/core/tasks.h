#pragma once

#include <QCoroTask>

// Runs a task that nobody awaits. Whatever it throws ends here: background work never stops the program.
inline void detach(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (...) {
        }
    }(std::move(task));
}
