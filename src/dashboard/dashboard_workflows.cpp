// Dashboard sampler of KestrixController.
#include "core/controller.h"

void KestrixController::_disposeDashboard() {} // no dashboard sampler yet
