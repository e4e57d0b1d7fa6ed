#pragma once

// The machine's own IPv4 address on the network that carries the route to `probe_ip`: a UDP
// socket is "connected" to the probe (which sends nothing) and asked for its own address.

#include <string>

#include "common/result.hpp"

namespace qrn {

// A well-known public resolver; only the route to it matters. Tests pass a loopback address.
inline constexpr const char* kDefaultRouteProbe = "8.8.8.8";

// Dotted IPv4 text, or "Failed to bind socket: ...", "Failed to connect: ...",
// "Failed to get local address: ..." followed by the system's error text.
Result<std::string> local_ipv4_address(const std::string& probe_ip = kDefaultRouteProbe);

}  // namespace qrn
