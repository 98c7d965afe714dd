// Route workflows of KestrixController.
#include "controller.h"

void KestrixController::_closeProxy() {} // no local engine yet

void KestrixController::stopProxy() // no local engine yet: only the active route is forgotten
{
    ++proxyGeneration;
    proxy.reset();
    activeProfile.reset();
    _notify();
}
