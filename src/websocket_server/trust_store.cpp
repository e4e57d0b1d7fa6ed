#include "websocket_server/trust_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/log.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "websocket_server/bounds.hpp"
#include "websocket_server/pairing.hpp"
#include "websocket_server/pake.hpp"

namespace qrn {

using stations::Role;

namespace {

// A console on a till's machine reads the till's station files and holds its key. It speaks as
// a station of its own, so the others can tell its messages (the menu it publishes) from the
// till's: an id made from the till's, the same at every start, in the shape of a UUID.
std::string console_id_of(const std::string& station_id) {
    stations::ensure_sodium();
    const std::string input = "quorvane-console:" + station_id;
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    hash[6] = static_cast<unsigned char>((hash[6] & 0x0f) | 0x40);
    hash[8] = static_cast<unsigned char>((hash[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < sizeof hash; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[hash[i] >> 4];
        out += kHex[hash[i] & 0x0f];
    }
    return out;
}

// ---- shapes of what stations send
bool is_hex(std::string_view text, std::size_t size) {
    return text.size() == size && std::ranges::all_of(text, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

bool is_station_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

std::string text_field(const Json& json, const char* key) {
    if (!json.is_object()) return {};
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A station's name as staff typed it: printable, one line, at most 40 bytes.
std::string clean_name(std::string_view name, std::string_view fallback) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) continue;
        out.push_back(static_cast<char>(c));
    }
    while (out.size() > 40) {
        out.pop_back();
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return std::string(fallback);
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

constexpr auto kAnswerLifetime = 60s;
constexpr std::size_t kMaxOpenAnswers = 1024;
constexpr std::size_t kMaxRemembered = 1000;  // removed stations kept on the list

}  // namespace

// ---- pairing and proofs -----------------------------------------------------------------------

StationTrust::StationTrust(stations::StationFiles files, Role own_role,
                           std::optional<stations::Key> key_override, bool open_network)
    : files_(std::move(files)),
      own_role_(own_role),
      key_override_(key_override),
      open_network_(open_network) {
    stations::ensure_sodium();
    auto identity = files_.read_identity();
    auto paired = files_.read_paired();
    if (!identity || !paired) {
        // Never overwritten: staff or support decide what to do with a damaged file.
        load_error_ = "The station network's files cannot be read: " +
                      (identity ? paired.error() : identity.error());
        log_stderr("❌ [WebSocket] " + load_error_);
        return;
    }
    paired_ = std::move(*paired);
    if (*identity) {
        identity_ = std::move(**identity);
        return;
    }
    identity_.station_id = new_uuid_v4();
    if (auto written = files_.write_identity(identity_); !written)
        log_stderr("❌ [WebSocket] " + written.error());
}

StationTrust::~StationTrust() = default;

Result<void> StationTrust::loaded() const {
    if (!load_error_.empty()) return fail(load_error_);
    return {};
}

std::optional<stations::Key> StationTrust::restaurant_key_locked() const {
    if (key_override_) return key_override_;
    return identity_.restaurant_key;
}

std::string StationTrust::own_id_locked() const {
    if (own_role_ == Role::Console && restaurant_key_locked())
        return console_id_of(identity_.station_id);
    return identity_.station_id;
}

std::optional<StationTrust::OwnSecret> StationTrust::own_secret_locked() const {
    if (auto key = restaurant_key_locked())
        return OwnSecret{stations::station_secret(*key, own_id_locked()),
                         std::string(stations::role_name(own_role_)),
                         stations::restaurant_id(*key)};
    if (identity_.secret && identity_.paired_role)
        return OwnSecret{*identity_.secret,
                         std::string(stations::role_name(*identity_.paired_role)),
                         identity_.restaurant_id};
    return std::nullopt;
}

Result<Json> StationTrust::identity_json() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    const auto key = restaurant_key_locked();
    const Role role = !key && identity_.paired_role ? *identity_.paired_role : own_role_;
    Json out = Json::object();
    out["stationId"] = own_id_locked();
    out["role"] = std::string(stations::role_name(role));
    out["name"] = identity_.name;
    out["paired"] = !key && identity_.secret.has_value();
    out["keyHolder"] = key.has_value();
    out["restaurantId"] = key ? stations::restaurant_id(*key) : Json(identity_.restaurant_id);
    out["hubId"] = identity_.hub_id.empty() ? identity_.station_id : identity_.hub_id;
    out["open"] = open_network_;
    // Where to find the hub, in order, and whether this host may take over.
    out["candidates"] = Json::array();
    for (const auto& c : identity_.candidates)
        out["candidates"].push_back(Json{{"stationId", c.station_id},
                                         {"name", c.name},
                                         {"address", c.address},
                                         {"port", c.port}});
    out["candidatesVersion"] = identity_.candidates_version;
    out["hubCandidate"] =
        key.has_value() && std::ranges::any_of(identity_.candidates, [&](const auto& c) {
            return c.station_id == own_id_locked();
        });
    return out;
}

Result<void> StationTrust::prepare_hub() {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (restaurant_key_locked()) return {};
    if (identity_.secret) {
        if (open_network_) return {};
        return fail(
            "This station is paired with another till and cannot run the station network; turn "
            "off \"Run the station network\" in its settings");
    }
    identity_.restaurant_key = stations::random_key();
    if (auto written = files_.write_identity(identity_); !written) {
        identity_.restaurant_key.reset();
        return fail("The station key could not be kept: " + written.error());
    }
    log_stdout("🔑 [WebSocket] New station key made for this restaurant (id " +
               stations::restaurant_id(*identity_.restaurant_key) + ")");
    return {};
}

Result<Challenge> StationTrust::challenge() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto key = restaurant_key_locked();
    if (!key) return fail("this host holds no station key");
    return Challenge{stations::random_nonce(), stations::restaurant_id(*key), identity_.station_id};
}

Result<Admitted> StationTrust::admit(const Challenge& challenge, const Json& answer) {
    const std::string station_id = text_field(answer, "station_id");
    const std::string role_text = text_field(answer, "role");
    const std::string client_nonce = text_field(answer, "client_nonce");
    const std::string given = text_field(answer, "proof");
    auto role = stations::role_from_name(role_text);
    if (!is_station_id(station_id) || !role || !is_hex(client_nonce, 64) || !is_hex(given, 64))
        return fail("malformed proof");

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto key = restaurant_key_locked();
    if (!key) return fail("this host holds no station key");
    if (std::ranges::find(paired_.removed, station_id) != paired_.removed.end())
        return fail("station removed");
    auto listed = std::ranges::find(paired_.stations, station_id, &stations::PairedStation::id);
    if (listed != paired_.stations.end() && listed->role != *role)
        return fail("role does not match the pairing");
    const stations::ProofInput input{challenge.restaurant_id, challenge.nonce, client_nonce,
                                     station_id, role_text};
    auto secret = stations::station_secret(*key, station_id);
    const bool valid = stations::proof_matches(secret, stations::Side::Station, input, given);
    Admitted admitted;
    if (valid) {
        admitted.station_id = station_id;
        admitted.role = *role;
        // A station that holds the key itself (the till, or a scripted install) is named by its
        // role; a paired station by its role and the name it was paired under.
        admitted.source =
            listed != paired_.stations.end() ? role_text + ":" + listed->name : role_text;
        admitted.hub_proof = stations::proof(secret, stations::Side::Hub, input);
        admitted.link = stations::LinkRoot(secret, input);
    }
    sodium_memzero(secret.data(), secret.size());
    if (!valid) return fail("wrong proof");
    return admitted;
}

Result<Json> StationTrust::new_pairing_code(const std::string& address, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (!restaurant_key_locked())
        return fail("Start the station network on this till before pairing a station");
    stations::ensure_sodium();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", randombytes_uniform(1'000'000));
    code_ = Code{digits, std::chrono::steady_clock::now() + kPairingCodeLifetime, 0, false};
    const std::string qr_text = pairing_qr_text(address, port, digits);
    log_stdout("🔗 [WebSocket] Pairing code opened for " +
               std::to_string(kPairingCodeLifetime.count() / 60) + " minutes");
    Json out = Json::object();
    out["code"] = std::string(digits);
    out["expiresInSeconds"] = kPairingCodeLifetime.count();
    out["expiresAt"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + kPairingCodeLifetime).time_since_epoch())
            .count();
    out["qrText"] = qr_text;
    out["qr"] = qr_matrix(qr_text);
    return out;
}

Result<Json> StationTrust::begin_pairing(const Json& hello,
                                         std::unique_ptr<PairingAttempt>& attempt) {
    const std::string station_id = text_field(hello, "station_id");
    auto role = stations::role_from_name(text_field(hello, "role"));
    const std::string message = text_field(hello, "message");
    if (!is_station_id(station_id) || !role || !is_hex(message, 64))
        return fail("the request is malformed");

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (!restaurant_key_locked()) return fail("this till holds no station key");
    const auto now = std::chrono::steady_clock::now();
    if (!code_ || code_->used) return fail("no pairing code is open on the till");
    if (now >= code_->expires) return fail("the pairing code has expired; make a new one");
    if (code_->tries >= kPairingMaxTries)
        return fail("the pairing code is locked after " + std::to_string(kPairingMaxTries) +
                    " wrong tries; make a new one");
    // The try counts now: a guesser who never confirms still uses it up.
    ++code_->tries;

    auto next = std::make_unique<PairingAttempt>();
    next->station_id = station_id;
    next->role = *role;
    next->name = clean_name(text_field(hello, "name"), stations::role_title(*role));
    next->exchange = std::make_unique<stations::PakeExchange>(
        stations::PakeExchange::Part::Hub, code_->code,
        pairing_context(station_id, stations::role_name(*role), next->name));
    QRN_TRY(next->exchange->finish(message));
    Json reply = Json::object();
    reply["type"] = "pair_reply";
    reply["message"] = next->exchange->message_hex();
    reply["confirm"] = next->exchange->own_confirmation_hex();
    attempt = std::move(next);
    return reply;
}

Result<Json> StationTrust::finish_pairing(PairingAttempt& attempt, const Json& confirm) {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto key = restaurant_key_locked();
    if (!key || !code_ || code_->used) return fail("no pairing code is open on the till");
    if (!attempt.exchange->peer_confirmation_matches(text_field(confirm, "confirm"))) {
        const int left = kPairingMaxTries - code_->tries;
        log_stdout("🚫 [WebSocket] Pairing refused: wrong code (" + std::to_string(left) +
                   " tries left)");
        if (left <= 0) return fail("wrong code; the pairing code is now locked, make a new one");
        return fail("wrong code");
    }
    code_->used = true;

    // Unique names, so the sender the host writes tells stations apart.
    std::string name = attempt.name;
    for (int n = 2; std::ranges::any_of(
             paired_.stations,
             [&](const auto& s) { return s.name == name && s.id != attempt.station_id; });
         ++n)
        name = attempt.name + " " + std::to_string(n);
    std::erase(paired_.removed, attempt.station_id);
    std::erase_if(paired_.stations, [&](const auto& s) { return s.id == attempt.station_id; });
    paired_.stations.push_back({attempt.station_id, name, attempt.role, now_rfc3339()});
    if (auto written = files_.write_paired(paired_); !written) {
        paired_.stations.pop_back();
        return fail("the till could not keep the pairing: " + written.error());
    }
    log_stdout("✅ [WebSocket] Station paired: " + std::string(stations::role_name(attempt.role)) +
               ":" + log_text(name));

    auto secret = stations::station_secret(*key, attempt.station_id);
    Json credential = Json::object();
    // A till may take over the network when the hub dies, so it must be able to check every
    // station's proof: it receives the key itself. Any other station gets only its own secret.
    if (attempt.role == Role::Till)
        credential["key"] = stations::to_hex(*key);
    else
        credential["secret"] = stations::to_hex(secret);
    credential["roster"] = Json{{"version", identity_.candidates_version},
                                {"candidates", stations::candidates_to_json(identity_.candidates)},
                                {"removed", paired_.removed}};
    credential["restaurant_id"] = stations::restaurant_id(*key);
    credential["hub_id"] = identity_.station_id;
    credential["name"] = name;
    credential["role"] = std::string(stations::role_name(attempt.role));
    auto text = dump_json(credential);
    auto sealed = stations::seal_text(attempt.exchange->session_key(), text);
    sodium_memzero(text.data(), text.size());
    sodium_memzero(secret.data(), secret.size());
    Json done = Json::object();
    done["type"] = "pair_done";
    done["nonce"] = sealed.nonce;
    done["box"] = sealed.box;
    return done;
}

Result<Json> StationTrust::paired_stations() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    Json out = Json::array();
    for (const auto& station : paired_.stations) {
        auto live = std::ranges::find_if(
            sessions_, [&](const auto& entry) { return entry.second.station_id == station.id; });
        out.push_back(Json{{"stationId", station.id},
                           {"name", station.name},
                           {"role", std::string(stations::role_name(station.role))},
                           {"pairedAt", station.paired_at},
                           {"connected", live != sessions_.end()},
                           {"address", live != sessions_.end() ? Json(live->second.address)
                                                               : Json(nullptr)}});
    }
    return out;
}

Result<void> StationTrust::remove_station(const std::string& station_id) {
    std::vector<std::function<void()>> to_close;
    {
        std::lock_guard lock(mutex_);
        QRN_TRY(loaded());
        auto listed = std::ranges::find(paired_.stations, station_id, &stations::PairedStation::id);
        if (listed == paired_.stations.end()) return fail("no paired station " + station_id);
        auto before = paired_;
        paired_.stations.erase(listed);
        paired_.removed.push_back(station_id);
        if (paired_.removed.size() > kMaxRemembered) paired_.removed.erase(paired_.removed.begin());
        if (auto written = files_.write_paired(paired_); !written) {
            paired_ = std::move(before);
            return fail("the removal could not be kept: " + written.error());
        }
        for (auto& [token, entry] : sessions_)
            if (entry.station_id == station_id) to_close.push_back(entry.close);
    }
    log_stdout("🚫 [WebSocket] Station removed: " + station_id);
    for (auto& close : to_close) close();
    return {};
}

std::uint64_t StationTrust::register_session(const std::string& station_id,
                                             const std::string& address,
                                             std::function<void()> close) {
    std::lock_guard lock(mutex_);
    const auto token = next_token_++;
    sessions_.emplace(token, LiveSession{station_id, address, std::move(close)});
    return token;
}

void StationTrust::unregister_session(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

bool StationTrust::connected(const std::string& station_id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(
        sessions_, [&](const auto& entry) { return entry.second.station_id == station_id; });
}

void StationTrust::close_all_sessions() {
    std::vector<std::function<void()>> to_close;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, entry] : sessions_) to_close.push_back(entry.close);
    }
    for (auto& close : to_close) close();
}

std::string StationTrust::station_id() const {
    std::lock_guard lock(mutex_);
    return own_id_locked();
}

std::string StationTrust::display_name() const {
    std::lock_guard lock(mutex_);
    if (!identity_.name.empty()) return identity_.name;
    // A till on the list of hub candidates is known by the name the list gives it.
    for (const auto& c : identity_.candidates)
        if (c.station_id == identity_.station_id && !c.name.empty()) return c.name;
    return std::string(stations::role_title(own_role_));
}

Result<Json> StationTrust::hub_roster() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    Json out = Json::object();
    out["version"] = identity_.candidates_version;
    out["candidates"] = stations::candidates_to_json(identity_.candidates);
    out["removed"] = paired_.removed;
    return out;
}

Result<Json> StationTrust::set_hub_candidates(const Json& candidates) {
    auto list = stations::candidates_from_json(candidates);
    if (!list) return fail("The hub candidates are not a valid list: " + list.error());
    {
        std::lock_guard lock(mutex_);
        QRN_TRY(loaded());
        if (!restaurant_key_locked())
            return fail("Only a till that holds the station key sets the hub candidates");
        for (auto& c : *list) c.name = clean_name(c.name, "Till");
        auto before = identity_;
        identity_.candidates = std::move(*list);
        ++identity_.candidates_version;
        if (auto written = files_.write_identity(identity_); !written) {
            identity_ = std::move(before);
            return fail("The hub candidates could not be kept: " + written.error());
        }
    }
    log_stdout("🔁 [WebSocket] Hub candidates set");
    return hub_roster();
}

Result<bool> StationTrust::save_hub_roster(const Json& roster) {
    if (!roster.is_object()) return fail("the roster is malformed");
    auto version = roster.find("version");
    auto candidates = roster.find("candidates");
    if (version == roster.end() || !version->is_number_unsigned() || candidates == roster.end())
        return fail("the roster is malformed");
    auto list = stations::candidates_from_json(*candidates);
    if (!list) return fail("the roster is malformed: " + list.error());
    std::vector<std::string> removed;
    if (auto it = roster.find("removed"); it != roster.end() && it->is_array())
        for (const auto& id : *it)
            if (id.is_string() && is_station_id(id.get_ref<const std::string&>()) &&
                removed.size() < kMaxRemembered)
                removed.push_back(id.get<std::string>());

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (version->get<std::uint64_t>() <= identity_.candidates_version) return false;
    auto before = identity_;
    identity_.candidates = std::move(*list);
    identity_.candidates_version = version->get<std::uint64_t>();
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        return fail("The hub candidates could not be kept: " + written.error());
    }
    // A till that may take over refuses the stations the hub removed.
    if (restaurant_key_locked()) {
        bool changed = false;
        for (auto& id : removed)
            if (std::ranges::find(paired_.removed, id) == paired_.removed.end()) {
                paired_.removed.push_back(id);
                std::erase_if(paired_.stations, [&](const auto& s) { return s.id == id; });
                changed = true;
            }
        if (changed) (void)files_.write_paired(paired_);
    }
    return true;
}

std::vector<stations::HubCandidate> StationTrust::hub_candidates() const {
    std::lock_guard lock(mutex_);
    return identity_.candidates;
}

std::optional<std::size_t> StationTrust::candidate_index() const {
    std::lock_guard lock(mutex_);
    if (!restaurant_key_locked()) return std::nullopt;
    for (std::size_t i = 0; i < identity_.candidates.size(); ++i)
        if (identity_.candidates[i].station_id == own_id_locked()) return i;
    return std::nullopt;
}

Result<Json> StationTrust::answer_challenge(const std::string& nonce,
                                            const std::string& restaurant_id) {
    if (!is_hex(nonce, 64)) return fail("the till's challenge is malformed");
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto own = own_secret_locked();
    if (!own) return fail("This station is not paired with the till yet");
    auto& [secret, role, mine] = *own;
    if (!restaurant_id.empty() && restaurant_id != mine) {
        sodium_memzero(secret.data(), secret.size());
        return fail("This till belongs to another station network; pair this station with it");
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(answers_, [&](const auto& entry) { return entry.second <= now; });
    if (answers_.size() >= kMaxOpenAnswers) answers_.erase(answers_.begin());
    const stations::ProofInput input{mine, nonce, stations::random_nonce(), own_id_locked(),
                                     role};
    answers_.emplace(input.client_nonce + "|" + nonce, now + kAnswerLifetime);
    Json out = Json::object();
    out["station_id"] = input.station_id;
    out["role"] = input.role;
    out["client_nonce"] = input.client_nonce;
    out["proof"] = stations::proof(secret, stations::Side::Station, input);
    sodium_memzero(secret.data(), secret.size());
    return out;
}

bool StationTrust::hub_answer_matches(const std::string& nonce, const std::string& client_nonce,
                                      const std::string& hub_proof) {
    return hub_link(nonce, client_nonce, hub_proof).has_value();
}

std::optional<stations::LinkRoot> StationTrust::hub_link(const std::string& nonce,
                                                         const std::string& client_nonce,
                                                         const std::string& hub_proof) {
    std::lock_guard lock(mutex_);
    if (!load_error_.empty()) return std::nullopt;
    auto it = answers_.find(client_nonce + "|" + nonce);
    if (it == answers_.end() || it->second <= std::chrono::steady_clock::now())
        return std::nullopt;
    answers_.erase(it);
    auto own = own_secret_locked();
    if (!own) return std::nullopt;
    auto& [secret, role, mine] = *own;
    const stations::ProofInput input{mine, nonce, client_nonce, own_id_locked(), role};
    std::optional<stations::LinkRoot> link;
    if (stations::proof_matches(secret, stations::Side::Hub, input, hub_proof))
        link.emplace(secret, input);
    sodium_memzero(secret.data(), secret.size());
    return link;
}

Result<Json> StationTrust::join_hello(const std::string& name) const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (key_override_)
        return fail(
            "This station's key is set for this run (QRN_STATION_KEY); it needs no pairing");
    if (identity_.restaurant_key && !paired_.stations.empty())
        return fail("This till runs its own station network with " +
                    std::to_string(paired_.stations.size()) +
                    " paired stations; remove them before pairing it with another till");
    Json out = Json::object();
    out["type"] = "pair_hello";
    out["station_id"] = identity_.station_id;
    out["name"] = clean_name(name, stations::role_title(own_role_));
    out["role"] = std::string(stations::role_name(own_role_));
    return out;
}

Result<Json> StationTrust::complete_join(const std::string& credential_text,
                                         const std::string& role, const std::string& name) {
    auto json = parse_json(credential_text);
    if (!json || !json->is_object()) return fail("the till's answer is malformed");
    auto secret = stations::key_from_hex(text_field(*json, "secret"));
    auto key = stations::key_from_hex(text_field(*json, "key"));
    auto paired_role = stations::role_from_name(text_field(*json, "role"));
    const std::string restaurant = text_field(*json, "restaurant_id");
    const std::string hub = text_field(*json, "hub_id");
    if ((!secret && !key) || !paired_role || !is_hex(restaurant, 16) || !is_station_id(hub) ||
        stations::role_name(*paired_role) != role ||
        (key && stations::restaurant_id(*key) != restaurant))
        return fail("the till's answer is malformed");
    std::vector<stations::HubCandidate> candidates;
    std::uint64_t candidates_version = 0;
    if (auto roster = json->find("roster"); roster != json->end() && roster->is_object()) {
        if (auto list = roster->find("candidates"); list != roster->end())
            candidates = stations::candidates_from_json(*list).value_or(candidates);
        if (auto v = roster->find("version"); v != roster->end() && v->is_number_unsigned())
            candidates_version = v->get<std::uint64_t>();
    }

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto before = identity_;
    identity_.restaurant_key = key;
    identity_.secret = key ? std::nullopt : secret;
    identity_.paired_role = *paired_role;
    identity_.candidates = std::move(candidates);
    identity_.candidates_version = candidates_version;
    identity_.name = clean_name(text_field(*json, "name"), name);
    identity_.restaurant_id = restaurant;
    identity_.hub_id = hub;
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        return fail("The pairing could not be kept: " + written.error());
    }
    log_stdout("✅ [WebSocket] Paired with the till as " + std::string(role) + ":" +
               log_text(identity_.name));
    Json out = Json::object();
    out["stationId"] = identity_.station_id;
    out["role"] = std::string(stations::role_name(*paired_role));
    out["name"] = identity_.name;
    out["restaurantId"] = restaurant;
    return out;
}

}  // namespace qrn
