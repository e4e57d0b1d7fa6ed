#pragma once

// The host's trust store on the station network: the station key, the secrets derived from it,
// pairing, the proofs at every connection and the roster of paired, removed and candidate
// stations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "websocket_server/link_seal.hpp"
#include "websocket_server/pake.hpp"
#include "websocket_server/station_files.hpp"
#include "websocket_server/station_keys.hpp"

namespace qrn {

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
