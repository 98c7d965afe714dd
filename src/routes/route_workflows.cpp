// Route workflows of KestrixController.
#include "controller.h"

void KestrixController::_closeProxy() {} // no local engine yet
