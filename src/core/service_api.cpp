// Service API client of KestrixController.
#include "controller.h"

QCoro::Task<> KestrixController::syncCatalog()
{
    co_return; // no service client yet: the built-in catalogue stays
}

QCoro::Task<> KestrixController::reportUsage()
{
    co_return; // no service client yet
}

void KestrixController::_closeApiClient() {} // no service client yet
