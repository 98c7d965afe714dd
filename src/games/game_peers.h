#pragma once

#include "channel/channel_value.h"
#include "routes/game_routes.h"

#include <QList>

// The peers of the host's "gamePeers" reply ({"pid", "peers": [{"host", "port"}, ...]}): each entry
// with a valid host and a port of 1 to 65535 (a number or its text), once.
QList<RouteTarget> peersOfReply(const ChannelValue &reply);
