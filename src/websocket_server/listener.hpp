#pragma once

// The station network's listener: binds the port, accepts connections and hands each one that
// the connection limits admit to a session of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

// Starts the server on "0.0.0.0:<port>". Answers the port actually bound (differs from `port`
// only for port 0), or nullopt when a server was already started. Errors carry the bind texts.
Result<std::optional<std::uint16_t>> start_server(WebSocketState& state, std::uint16_t port);

Result<Json> start_local_websocket_server(WebSocketState& state, std::uint16_t port,
                                          const std::string& device_name,
                                          const std::string& device_type);

// The port the running server listens on, if one runs.
std::optional<std::uint16_t> listening_port(const WebSocketState& state);

}  // namespace qrn
