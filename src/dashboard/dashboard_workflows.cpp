// Dashboard sampler of KestrixController.
#include "controller.h"

void KestrixController::_disposeDashboard() {} // no dashboard sampler yet
