#pragma once

// The station network's bounds: what any connection may cost the host before and after its proof
// (message size, replay and channel bytes, rates, connection counts, silence) and the throttled
// log of refusals. Which origins may connect is decided here too.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"

namespace qrn {

using namespace std::chrono_literals;

// ---- limits -----------------------------------------------------------------------------------

// An order of several hundred lines is far below it.
inline constexpr std::size_t kMaxMessageBytes = 256 * 1024;
// Before its proof a connection has nothing to say but the proof.
inline constexpr std::size_t kMaxUnprovenMessageBytes = 4 * 1024;
inline constexpr std::size_t kHistoryMaxMessages = 100;
inline constexpr std::size_t kHistoryMaxBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kChannelMaxMessages = 1024;
inline constexpr std::size_t kChannelMaxBytes = 32 * 1024 * 1024;
// Per connection: a kitchen's bump bar or a tablet never comes near these.
inline constexpr double kRateMessagesPerSecond = 50;
inline constexpr double kRateMessageBurst = 200;
inline constexpr double kRateBytesPerSecond = 1024 * 1024;
inline constexpr double kRateByteBurst = 4 * 1024 * 1024;
// Refused messages a connection may send before it is closed.
inline constexpr std::size_t kMaxRefusedPerConnection = 200;
inline constexpr std::size_t kMaxConnections = 512;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
// Connections that have not proved themselves yet (and pairing attempts) have a small budget of
// their own: clients that never prove anything cannot take the stations' places.
inline constexpr std::size_t kMaxUnprovenConnections = 64;
inline constexpr std::size_t kMaxUnprovenPerAddress = 16;
inline constexpr std::chrono::milliseconds kHandshakeTimeout = 10s;
inline constexpr std::chrono::milliseconds kProofTimeout = 5s;
// Silence (no message, no pong) after which a connection is closed; the server pings at half.
inline constexpr std::chrono::milliseconds kIdleTimeout = 30s;
// What is logged of a received message.
inline constexpr std::size_t kLoggedTextBytes = 160;
inline constexpr std::chrono::seconds kPairingCodeLifetime = 5min;
inline constexpr int kPairingMaxTries = 5;
inline constexpr std::chrono::milliseconds kPairingTimeout = 15s;

// The bounds one server applies; tests and benchmarks may narrow or lift single ones.
struct ServerLimits {
    std::size_t max_message_bytes = kMaxMessageBytes;
    std::size_t max_unproven_message_bytes = kMaxUnprovenMessageBytes;
    std::size_t history_max_bytes = kHistoryMaxBytes;
    std::size_t channel_max_bytes = kChannelMaxBytes;
    double messages_per_second = kRateMessagesPerSecond;
    double message_burst = kRateMessageBurst;
    double bytes_per_second = kRateBytesPerSecond;
    double byte_burst = kRateByteBurst;
    std::size_t max_refused_per_connection = kMaxRefusedPerConnection;
    std::size_t max_connections = kMaxConnections;
    std::size_t max_connections_per_address = kMaxConnectionsPerAddress;
    std::size_t max_unproven_connections = kMaxUnprovenConnections;
    std::size_t max_unproven_per_address = kMaxUnprovenPerAddress;
    std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
    std::chrono::milliseconds proof_timeout = kProofTimeout;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    // A station that vanished without closing (power cut, Wi-Fi gone) is found by TCP keepalive
    // probes once its connection has been silent this long, and dropped; so is one whose
    // unacknowledged data waits that long. Whole seconds.
    std::chrono::seconds dead_peer_timeout{60};
};

// Where a hub candidate asks another whether it serves: a plain HTTP GET answered with
// {serving, hub_id, hub_name}, no proof needed (nothing secret in it) and nothing logged.
inline constexpr std::string_view kHubPath = "/hub";

// ---- origin, log text -------------------------------------------------------------------------

// Browser pages may only connect from the host's own pages or from loopback: an upgrade request
// carrying an http(s) Origin of another host (any web page a station happens to open), or the
// "null" origin of a sandboxed frame, is refused. Native station clients send no Origin.
bool origin_allowed(std::optional<std::string_view> origin);

// Received text as the log shows it: at most `limit` bytes (never cutting a character), control
// characters escaped, so a message can neither flood the log nor forge a line of it.
std::string log_text(std::string_view text, std::size_t limit = kLoggedTextBytes);

// ---- rates and counts -------------------------------------------------------------------------

// Sustained rate and burst, for messages and bytes together.
class RateLimiter {
  public:
    explicit RateLimiter(const ServerLimits& limits);
    bool admit(std::size_t bytes, std::chrono::steady_clock::time_point now);
    // After a refusal: how long until a message of `bytes` would pass (at most a second).
    std::chrono::milliseconds wait_for(std::size_t bytes) const;
    // Whether the bucket has refilled completely since `now`'s last use: nothing to remember.
    bool rested(std::chrono::steady_clock::time_point now) const;

  private:
    double messages_per_second_, message_burst_, bytes_per_second_, byte_burst_;
    double messages_, bytes_;
    std::chrono::steady_clock::time_point last_;
};

// Refusals and closings, counted for the console and for tests.
struct AdmissionCounters {
    std::atomic<std::uint64_t> refused_connections{0};  // over a connection limit or bad origin
    std::atomic<std::uint64_t> refused_proofs{0};       // no valid proof in time
    std::atomic<std::uint64_t> refused_by_role{0};
    std::atomic<std::uint64_t> refused_by_rate{0};
    std::atomic<std::uint64_t> refused_malformed{0};
    std::atomic<std::uint64_t> closed_idle{0};
    std::atomic<std::uint64_t> closed_oversized{0};
    std::atomic<std::uint64_t> closed_unsealed{0};  // a frame that failed its seal's check
    Json to_json() const;
};

// Live connections in total and per client address, and the message rate of each sender (a
// paired station, or an address on the open network): a station that floods, is closed and
// comes back starts where it left off, not with a new burst.
class ConnectionGate {
  public:
    explicit ConnectionGate(const ServerLimits& limits) : limits_(limits) {}
    // Empty when admitted (as an unproven connection); otherwise the refusal's reason.
    std::optional<std::string> enter(const std::string& address);
    // The connection proved itself (or the network is open): it leaves the unproven budget.
    bool promote(const std::string& address);
    void leave(const std::string& address, bool promoted);
    // Empty when a message of `bytes` from `sender` may pass; otherwise how long the connection
    // should wait before it reads on.
    std::optional<std::chrono::milliseconds> admit_message(const std::string& sender,
                                                           std::size_t bytes);

  private:
    // Senders whose bucket has not refilled yet are remembered, up to this many.
    static constexpr std::size_t kMaxRemembered = 4096;

    ServerLimits limits_;
    std::mutex mutex_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> connections_;
    std::size_t unproven_total_ = 0;
    std::unordered_map<std::string, std::size_t> unproven_;
    std::unordered_map<std::string, RateLimiter> rates_;
};

// Refusal lines, at most one per period: a flood of refusals cannot flood the log. The first line
// after a quiet spell says how many were held back.
class RefusalLog {
  public:
    explicit RefusalLog(std::chrono::milliseconds period = 1s) : period_(period) {}
    void log(const std::string& line);

  private:
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t held_back_ = 0;
};

}  // namespace qrn
