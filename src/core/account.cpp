// Account session of KestrixController.
#include "controller.h"

QCoro::Task<> KestrixController::_restoreAccount()
{
    co_return; // no account store yet: the session starts signed out
}
