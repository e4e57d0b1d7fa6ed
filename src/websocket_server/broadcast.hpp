#pragma once

// Order announcements from the station that runs the server, and the machine's own LAN address.

#include <string>

#include "common/json.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

// Environment variable naming the address whose route decides the LAN interface (nothing is
// sent to it); the public resolver by default.
inline constexpr const char* kRouteProbeVariable = "QRN_ROUTE_PROBE_IP";

Result<Json> broadcast_order(WebSocketState& state, const Json& order, const std::string& source);

Result<Json> broadcast_order_status_update(WebSocketState& state, const std::string& order_id,
                                           const std::string& status);

Result<Json> get_local_ip_address();

}  // namespace qrn
