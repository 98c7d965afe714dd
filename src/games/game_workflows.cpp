// Game workflows of KestrixController.
#include "controller.h"

QCoro::Task<> KestrixController::_monitor()
{
    co_return; // no game monitor yet
}

std::optional<GameEntry> KestrixController::_game(const ordered_json &) const
{
    return std::nullopt; // game objects are not read yet
}
