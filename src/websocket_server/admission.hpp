#pragma once

// Who may use the station network and how much: the whole trust policy in one place.
//
// - Origin: browser pages only from the host's own pages or from loopback.
// - Pairing: a station joins once with a short code the till shows (single use, a few minutes,
//   locked after a few wrong tries) and from then on proves, at every connection, that it holds
//   its station secret; a removed station is refused. `QRN_OPEN_STATION_NETWORK=true` turns this
//   off for legacy stations.
// - Roles: a station relays only the message types its role may send; the host names the sender.
// - Limits: message size, replay and channel bytes, per-connection rates, connection counts and
//   silence; each refusal is logged (cut short and escaped) and counted.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "common/result.hpp"
#include "websocket_server/link_seal.hpp"
#include "websocket_server/pake.hpp"
#include "websocket_server/station_files.hpp"
#include "websocket_server/station_keys.hpp"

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

// ---- origin, roles, log text ------------------------------------------------------------------

// Browser pages may only connect from the host's own pages or from loopback: an upgrade request
// carrying an http(s) Origin of another host (any web page a station happens to open), or the
// "null" origin of a sandboxed frame, is refused. Native station clients send no Origin.
bool origin_allowed(std::optional<std::string_view> origin);

// Whether a station of `role` may send messages of `type`. Heartbeats are everyone's.
bool role_may_send(stations::Role role, std::string_view type);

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
    // Empty when admitted; otherwise the refusal's reason.
    std::optional<std::string> enter(const std::string& address);
    void leave(const std::string& address);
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

// ---- pairing and proofs -----------------------------------------------------------------------

struct Challenge {
    std::string nonce;
    std::string restaurant_id;
    std::string hub_id;
};

// A station whose proof the hub accepted.
struct Admitted {
    std::string station_id;
    stations::Role role = stations::Role::Console;
    std::string source;  // what the host writes as the sender of its messages
    std::string hub_proof;
    stations::LinkRoot link;  // what the link's keys are derived from
};

// What the till holds to pair one joining station: the exchange and who is joining.
struct PairingAttempt {
    std::string station_id;
    stations::Role role = stations::Role::Console;
    std::string name;
    std::unique_ptr<stations::PakeExchange> exchange;
};

// The host's standing on the station network, as hub and as station. Thread-safe.
class StationTrust {
  public:
    // `key_override`: QRN_STATION_KEY, the station key for this run in place of the kept one.
    StationTrust(stations::StationFiles files, stations::Role own_role,
                 std::optional<stations::Key> key_override, bool open_network);
    ~StationTrust();

    bool open_network() const { return open_network_; }
    stations::Role own_role() const { return own_role_; }

    // For the page: {stationId, role, name, paired, keyHolder, restaurantId, hubId, open}.
    Result<Json> identity_json() const;

    // -- as the hub
    // Makes the station key on the till's first start. Refused on a station paired to another
    // till: it holds no key to check anyone with.
    Result<void> prepare_hub();
    Result<Challenge> challenge() const;
    // Checks a station's answer to `challenge` ({station_id, role, client_nonce, proof}).
    Result<Admitted> admit(const Challenge& challenge, const Json& answer);
    // A new pairing code (replacing any earlier one) with its QR text.
    Result<Json> new_pairing_code(const std::string& address, std::uint16_t port);
    // The first step of a joining station ({station_id, name, role, message}); answers the reply
    // to send, or the refusal. Each attempt uses up one of the code's tries.
    Result<Json> begin_pairing(const Json& hello, std::unique_ptr<PairingAttempt>& attempt);
    // The joining station's confirmation; answers the sealed credential to send.
    Result<Json> finish_pairing(PairingAttempt& attempt, const Json& confirm);
    Result<Json> paired_stations() const;
    // The station is refused from now on; its live connections are closed.
    Result<void> remove_station(const std::string& station_id);
    // Live connections by station, so a removal can close them.
    std::uint64_t register_session(const std::string& station_id, const std::string& address,
                                   std::function<void()> close);
    void unregister_session(std::uint64_t token);
    bool connected(const std::string& station_id) const;
    // Closes every live connection (a hub handing its stations over).
    void close_all_sessions();

    // -- hub candidates (tills that take over when the hub dies)
    // This host's id (a console sharing a till's files has its own), and the name it is known
    // by on the network.
    std::string station_id() const;
    std::string display_name() const;
    // {version, candidates: [{station_id, name, address, port}], removed: [station ids]}: what a
    // hub gives every station, so each knows where to go and each candidate whom to refuse.
    Result<Json> hub_roster() const;
    // A new list, set on a till that holds the key; answers the new roster.
    Result<Json> set_hub_candidates(const Json& candidates);
    // A roster heard from the hub: kept when newer than ours. Answers whether it was.
    Result<bool> save_hub_roster(const Json& roster);
    std::vector<stations::HubCandidate> hub_candidates() const;
    // This host's place in the list, when it may take over (it holds the key and is listed).
    std::optional<std::size_t> candidate_index() const;

    // -- as a station
    // The answer to a hub's challenge ({station_id, role, client_nonce, proof}).
    Result<Json> answer_challenge(const std::string& nonce, const std::string& restaurant_id);
    // Whether the hub's proof matches an answer this host gave (each answer is checked once).
    bool hub_answer_matches(const std::string& nonce, const std::string& client_nonce,
                            const std::string& hub_proof);
    // The same check; when it holds, what the link's keys are derived from.
    std::optional<stations::LinkRoot> hub_link(const std::string& nonce,
                                               const std::string& client_nonce,
                                               const std::string& hub_proof);
    // The joining side of pairing: what this station asks to be, and taking the credential.
    Result<Json> join_hello(const std::string& name) const;
    Result<Json> complete_join(const std::string& credential_text, const std::string& role,
                               const std::string& name);

  private:
    // The secret this host proves itself with, the role it proves and its restaurant's id.
    struct OwnSecret {
        stations::Key secret;
        std::string role;
        std::string restaurant_id;
    };
    Result<void> loaded() const;
    std::optional<stations::Key> restaurant_key_locked() const;
    std::optional<OwnSecret> own_secret_locked() const;
    // The id this host speaks as: the one in its files, or a console's own beside a till's.
    std::string own_id_locked() const;

    stations::StationFiles files_;
    stations::Role own_role_;
    std::optional<stations::Key> key_override_;
    bool open_network_;

    mutable std::mutex mutex_;
    std::string load_error_;
    stations::OwnIdentity identity_;
    stations::PairedList paired_;
    struct Code {
        std::string code;
        std::chrono::steady_clock::time_point expires;
        int tries = 0;
        bool used = false;
    };
    std::optional<Code> code_;
    std::map<std::string, std::chrono::steady_clock::time_point> answers_;  // client nonces
    std::uint64_t next_token_ = 1;
    struct LiveSession {
        std::string station_id;
        std::string address;  // where it connects from: where a till candidate can be reached
        std::function<void()> close;
    };
    std::unordered_map<std::uint64_t, LiveSession> sessions_;
};

}  // namespace qrn
