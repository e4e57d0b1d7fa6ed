#pragma once

// The LAN WebSocket server: every connected station receives every message that any station or
// the host broadcasts, and a station that connects late first receives the open orders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

// Starts the server on "0.0.0.0:<port>". Answers the port actually bound (differs from `port`
// only for port 0), or nullopt when a server was already started. Errors carry the bind texts.
Result<std::optional<std::uint16_t>> start_server(WebSocketState& state, std::uint16_t port);

Result<Json> start_local_websocket_server(WebSocketState& state, std::uint16_t port,
                                          const std::string& device_name,
                                          const std::string& device_type);

// Browser pages may only connect from the host's own pages or from loopback: an upgrade request
// carrying an http(s) Origin of another host (any web page a station happens to open) is
// refused. Native station clients send no Origin.
bool origin_allowed(std::optional<std::string_view> origin);

// Whether a history entry is still worth replaying to a station that connects now.
bool replayable(const WebSocketMessage& message);

// The `id` of a message's data in the debug form the replay log shows ("String(\"o1\")").
std::string debug_id(const Json& data);

}  // namespace qrn
