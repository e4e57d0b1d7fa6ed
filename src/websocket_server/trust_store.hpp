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
    // A station that proved with an older secret (the key before its replacement, or a secret
    // not yet bound to its role) receives its current one in the welcome, sealed with a key only
    // it can derive: {nonce, box}.
    Json secret_update;
};

// What the till holds to pair one joining station: the exchange and who is joining.
struct PairingAttempt {
    std::string station_id;
    stations::Role role = stations::Role::Console;
    std::string name;
    std::unique_ptr<stations::PakeExchange> exchange;
    std::uint64_t code_generation = 0;  // the code it was begun with; a newer code ends it
    bool code_checked = false;          // the joiner proved it knew the code
    bool allowed = false;               // a joining till: staff allowed it on this till's screen
};

// How long a joining till waits for staff to allow it on the pairing till's screen.
inline constexpr std::chrono::seconds kJoinConfirmTimeout{90};
// How long after a key replacement a listed station's older secret still proves it (once, to
// receive its new one).
inline constexpr std::chrono::seconds kPreviousKeyLifetime{30 * 60};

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
    // A new pairing code for a device of `role` (replacing any earlier one) with its QR text.
    Result<Json> new_pairing_code(const std::string& address, std::uint16_t port,
                                  stations::Role role);
    // The first step of a joining station ({station_id, name, role, message}); answers the reply
    // to send, or the refusal. Each attempt uses up one of the code's tries.
    Result<Json> begin_pairing(const Json& hello, std::unique_ptr<PairingAttempt>& attempt);
    // The joining station's confirmation; answers the sealed credential to send, or, for a
    // joining till staff have not allowed yet, {"type":"pair_wait"}: the request then shows on
    // this till's screen (`pending_join`) until staff answer it (`answer_join`) and the caller
    // asks again once `join_decision` has an answer. `address`: where the joiner connects from.
    Result<Json> finish_pairing(PairingAttempt& attempt, const Json& confirm,
                                const std::string& address = {});
    // The till waiting for staff on this till's screen: {stationId, name, address} or null.
    Json pending_join() const;
    Result<void> answer_join(const std::string& station_id, bool allow);
    // Staff's answer for this joiner, once given (and not yet past kJoinConfirmTimeout).
    std::optional<bool> join_decision(const std::string& station_id) const;
    void drop_join(const std::string& station_id);
    Result<Json> paired_stations() const;
    // The station is refused from now on, on every till the roster reaches; its live
    // connections are closed. Removing a till replaces the station key.
    Result<void> remove_station(const std::string& station_id);
    // A new station key: the removed stay out, and every listed station that proves itself with
    // its older secret in the next kPreviousKeyLifetime receives its new one over its link (the
    // live links are closed to make them prove again). One that was away pairs again.
    Result<void> replace_key();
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
    // {version, candidates: [{station_id, name, address, port}], removed: [station ids],
    // stations: [{station_id, role, name}], restaurant_id, mac}: what a hub gives every station,
    // so each knows where to go and each till whom to admit in which role. Sealed with the key:
    // a till takes only a roster a key holder wrote.
    Result<Json> hub_roster() const;
    // A new list, set on a till that holds the key; answers the new roster.
    Result<Json> set_hub_candidates(const Json& candidates);
    // A roster heard from the hub. On a till its stations and removals are merged whatever its
    // version (removals are never dropped); the candidates are kept when newer than ours.
    // Answers whether anything changed.
    Result<bool> save_hub_roster(const Json& roster);
    std::vector<stations::HubCandidate> hub_candidates() const;
    // This host's place in the list, when it may take over (it holds the key and is listed).
    std::optional<std::size_t> candidate_index() const;

    // -- as a station
    // The answer to a hub's challenge ({station_id, role, client_nonce, proof}).
    Result<Json> answer_challenge(const std::string& nonce, const std::string& restaurant_id);
    // Whether the hub's proof matches an answer this host gave (each answer is checked once).
    // With a `secret_update` from the welcome, the new secret (or key) in it is kept.
    bool hub_answer_matches(const std::string& nonce, const std::string& client_nonce,
                            const std::string& hub_proof, const Json& secret_update = nullptr);
    // The same check; when it holds, what the link's keys are derived from.
    std::optional<stations::LinkRoot> hub_link(const std::string& nonce,
                                               const std::string& client_nonce,
                                               const std::string& hub_proof,
                                               const Json& secret_update = nullptr);
    // The joining side of pairing: what this station asks to be, and taking the credential.
    Result<Json> join_hello(const std::string& name) const;
    // `station_id`: the id the hello named (a station that pairs again takes a new one).
    Result<Json> complete_join(const std::string& credential_text, const std::string& role,
                               const std::string& name, const std::string& station_id);

  private:
    // The secret this host proves itself with, the role it proves and its restaurant's id.
    struct OwnSecret {
        stations::Key secret;
        std::string role;
        std::string restaurant_id;
        bool holder = false;  // proves as a host that holds the key
    };
    Result<void> loaded() const;
    std::string restaurant_locked() const;
    std::optional<stations::Key> previous_key_locked() const;
    Result<bool> merge_roster_locked(const Json& roster);
    void take_update_locked(const stations::Key& secret, const std::string& nonce,
                            const std::string& client_nonce, const Json& update);
    Result<Json> hub_roster_locked() const;
    Result<void> replace_key_locked(std::vector<std::function<void()>>& to_close);
    bool roster_lists(const std::string& station_id, stations::Role role) const;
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
        stations::Role role = stations::Role::Console;
        std::uint64_t generation = 0;
        int tries = 0;
        bool used = false;
    };
    std::optional<Code> code_;
    std::uint64_t code_generation_ = 0;
    struct PendingJoin {
        std::string station_id;
        std::string name;
        std::string address;
        std::chrono::steady_clock::time_point until;
        std::optional<bool> decision;
    };
    std::optional<PendingJoin> pending_join_;
    // Answers given, by client and hub nonce: the hub's proof is checked with the secret the
    // answer used, even if a new one arrived meanwhile over another link.
    struct OpenAnswer {
        std::chrono::steady_clock::time_point until;
        OwnSecret own;
    };
    std::map<std::string, OpenAnswer> answers_;
    std::uint64_t next_token_ = 1;
    struct LiveSession {
        std::string station_id;
        std::string address;  // where it connects from: where a till candidate can be reached
        std::function<void()> close;
    };
    std::unordered_map<std::uint64_t, LiveSession> sessions_;
};

}  // namespace qrn
