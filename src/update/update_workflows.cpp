// Update check of KestrixController.
#include "controller.h"

QCoro::Task<> KestrixController::checkUpdate(bool)
{
    co_return; // no updater yet
}

void KestrixController::_disposeUpdater() {} // no updater yet
