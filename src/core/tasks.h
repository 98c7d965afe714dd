#pragma once

#include <QCoroTask>

// Runs a task that nobody awaits. Whatever it throws ends here, in one log line: background work never
// stops the program.
void detach(QCoro::Task<> task);
