#pragma once

// The role table: which message types a station of each role may relay. One table, so a reviewer
// reads every permission in one place.

#include <string_view>

#include "websocket_server/station_keys.hpp"

namespace qrn {

// Whether a station of `role` may send messages of `type`. Heartbeats are everyone's.
bool role_may_send(stations::Role role, std::string_view type);

}  // namespace qrn
