/*
 * Decides who belongs to the station network, from both ends of a connection. On the hub,
 * `challenge` and `admit` check a station's proof, while `begin_pairing` and `finish_pairing` turn
 * a short code into a stored credential. On a station, `join_hello` and `complete_join` take that
 * credential in, and `answer_challenge` followed by `hub_link` proves the station and then checks
 * the hub. All of it shares the identity, the paired list, the open answers and the live sessions
 * under one mutex. Changes are written to the files and mostly rolled back in memory when the
 * write fails.
 */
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
    // The result has to stay the same for a given till, since other stations tell the console by
    // it. The fixed prefix keeps this hash apart from a plain hash of the id.
    stations::ensure_sodium();
    const std::string input = "quorvane-console:" + station_id;
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    // Sets the version and variant bits of a version 4 UUID and keeps the other bits of the hash:
    // 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
    hash[6] = static_cast<unsigned char>((hash[6] & 0x0f) | 0x40);
    hash[8] = static_cast<unsigned char>((hash[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. The digits are
    // lower case because `is_station_id` refuses capitals.
    for (std::size_t i = 0; i < sizeof hash; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[hash[i] >> 4];
        out += kHex[hash[i] & 0x0f];
    }
    return out;
}

// ---- shapes of what stations send
bool is_hex(std::string_view text, std::size_t size) {
    // The cast matters: isxdigit on a negative char is undefined, and bytes from the network can
    // be 0x80 and above.
    return text.size() == size && std::ranges::all_of(text, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// Ids go into newline-separated proof texts, so this narrow alphabet also keeps separators out of
// them. A UUID in lower case has 36 characters and fits; one in capitals is refused.
bool is_station_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

// A missing field, a field of another type and a value that is not an object all read as an empty
// string. Callers then need a single shape check, which refuses the empty string where the field
// is required.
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
    // Cuts from the end without leaving half a UTF-8 character: trailing continuation bytes go,
    // and then the lead byte they belonged to. A name of 41 bytes that ends in C3 A9 loses both
    // and comes out at 39.
    while (out.size() > 40) {
        out.pop_back();
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    // Trimmed after the cut, so a space left at the new end goes too. A name with nothing but
    // spaces or control characters becomes the fallback.
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return std::string(fallback);
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// How long an answer given by `answer_challenge` waits for the hub's proof, and how many may wait
// at once. Each waiting answer holds a copy of a secret, so neither is left unbounded.
constexpr auto kAnswerLifetime = 60s;
constexpr std::size_t kMaxOpenAnswers = 1024;
// Removed stations are kept as long as the key lives; past this many, a removal asks for a new
// key (which leaves every earlier removal's secret useless).
constexpr std::size_t kMaxRemembered = 4096;
// Checked when another till's roster is merged in; entries past it are passed over, and the merge
// still succeeds.
constexpr std::size_t kMaxRosterStations = 4096;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- pairing and proofs -----------------------------------------------------------------------

StationTrust::StationTrust(stations::StationFiles files, Role own_role,
                           std::optional<stations::Key> key_override, bool open_network)
    : files_(std::move(files)),
      own_role_(own_role),
      key_override_(key_override),
      open_network_(open_network) {
    // The random and hashing calls further on need libsodium started. If either file cannot be
    // read, the object still exists but with an empty identity, and `loaded` makes the methods
    // that depend on the files fail with the stored reason.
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
    // First start: the id is made once and kept. If it cannot be written the host goes on with it
    // for this run, and the next start makes another.
    identity_.station_id = new_uuid_v4();
    if (auto written = files_.write_identity(identity_); !written)
        log_stderr("❌ [WebSocket] " + written.error());
}

StationTrust::~StationTrust() = default;

// Methods that return a `Result` ask this before they touch the identity or the lists; otherwise a
// damaged file would look like a new, unpaired station and could be written over.
Result<void> StationTrust::loaded() const {
    if (!load_error_.empty()) return fail(load_error_);
    return {};
}

// The key set for this run wins over the one in the file. As with the other methods whose names
// end in `_locked`, the caller already holds `mutex_`, and taking it again here would block.
std::optional<stations::Key> StationTrust::restaurant_key_locked() const {
    if (key_override_) return key_override_;
    return identity_.restaurant_key;
}

// The id this host proves and registers under. Only a console that holds the key gets the derived
// one; a paired console keeps the id it was paired with, because its secret is bound to that id.
std::string StationTrust::own_id_locked() const {
    if (own_role_ == Role::Console && restaurant_key_locked())
        return console_id_of(identity_.station_id);
    return identity_.station_id;
}

std::optional<StationTrust::OwnSecret> StationTrust::own_secret_locked() const {
    // A host that holds the key proves with what only a key holder can derive.
    if (auto key = restaurant_key_locked())
        return OwnSecret{stations::holder_secret(*key, own_id_locked(), own_role_),
                         std::string(stations::role_name(own_role_)), restaurant_locked(), true};
    // A paired station proves in the role it was paired as, not the one it was started in: its
    // secret was derived for the paired role, and another role name in the proof would not match.
    // Without both parts there is nothing to prove with.
    if (identity_.secret && identity_.paired_role)
        return OwnSecret{*identity_.secret,
                         std::string(stations::role_name(*identity_.paired_role)),
                         identity_.restaurant_id, false};
    return std::nullopt;
}

// The order decides which name wins: a key set for this run names its own restaurant, then the
// kept name, then a name worked out from the key in the file. A host with none of them gets an
// empty string.
std::string StationTrust::restaurant_locked() const {
    if (key_override_) return stations::restaurant_id(*key_override_);
    // The name stays when the key is replaced: stations keep knowing their restaurant.
    if (!identity_.restaurant_id.empty()) return identity_.restaurant_id;
    if (identity_.restaurant_key) return stations::restaurant_id(*identity_.restaurant_key);
    return {};
}

// The older key counts up to, but not including, the second in `previous_key_until`; a limit of 0
// therefore means already over. A key set for this run has no predecessor.
std::optional<stations::Key> StationTrust::previous_key_locked() const {
    if (key_override_ || !identity_.previous_key) return std::nullopt;
    if (identity_.previous_key_until <= unix_now()) return std::nullopt;
    return identity_.previous_key;
}

Result<Json> StationTrust::identity_json() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    const auto key = restaurant_key_locked();
    // Without the key, the paired role is reported even if the host was started in another mode,
    // because that is the role it can prove.
    const Role role = !key && identity_.paired_role ? *identity_.paired_role : own_role_;
    Json out = Json::object();
    out["stationId"] = own_id_locked();
    out["role"] = std::string(stations::role_name(role));
    out["name"] = identity_.name;
    // A key holder is reported as not paired, even if its file also holds a secret, so the two
    // flags are not both true.
    out["paired"] = !key && identity_.secret.has_value();
    out["keyHolder"] = key.has_value();
    out["restaurantId"] = key ? restaurant_locked() : identity_.restaurant_id;
    // A host that has not joined another hub names its own machine. This is the id from the file,
    // so a console beside a till points at the till and not at its own derived id.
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
    // Both are needed: being on the list, and holding the key that checks other stations' proofs.
    // The derived id of a console differs from the till's, so the till's entry does not make the
    // console a candidate.
    out["hubCandidate"] =
        key.has_value() && std::ranges::any_of(identity_.candidates, [&](const auto& c) {
            return c.station_id == own_id_locked();
        });
    return out;
}

// Makes sure this host has what it needs to run as the hub. It can be called at each start: an
// existing key is left alone, and a new one is made only on a host that is neither a key holder
// nor paired. A paired station passes without a key when the network is open.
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
        // A key that did not reach the file must not be used: stations paired under it would be
        // locked out after the next start.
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
    // The nonce is new for each call and ties the proof to this connection. The caller keeps the
    // whole challenge and hands it back to `admit`, which rebuilds the proof text from it.
    return Challenge{stations::random_nonce(), restaurant_locked(), identity_.station_id};
}

// Checks a station's answer in order: shape, removal, roster and role, then the proof against each
// secret the station may hold. On success the result carries the hub's own proof, the root of the
// sealed link and, if the station used an older secret, its new one in sealed form.
Result<Admitted> StationTrust::admit(const Challenge& challenge, const Json& answer) {
    const std::string station_id = text_field(answer, "station_id");
    const std::string role_text = text_field(answer, "role");
    const std::string client_nonce = text_field(answer, "client_nonce");
    const std::string given = text_field(answer, "proof");
    const auto holder_field = answer.is_object() ? answer.find("holder") : answer.end();
    const bool holder = answer.is_object() && holder_field != answer.end() &&
                        holder_field->is_boolean() && holder_field->get<bool>();
    auto role = stations::role_from_name(role_text);
    // Shapes are settled before the lock and before any hashing, so malformed input costs little.
    // They also keep newlines out of the values that go into the proof text.
    if (!is_station_id(station_id) || !role || !is_hex(client_nonce, 64) || !is_hex(given, 64))
        return fail("malformed proof");

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto key = restaurant_key_locked();
    if (!key) return fail("this host holds no station key");
    // Comes before the holder branch, so a removed id is refused even when it proves with the
    // restaurant's key.
    if (std::ranges::find(paired_.removed, station_id) != paired_.removed.end())
        return fail("station removed");
    auto listed = std::ranges::find(paired_.stations, station_id, &stations::PairedStation::id);
    const bool on_roster = listed != paired_.stations.end();
    if (on_roster && listed->role != *role) return fail("role does not match the pairing");
    // The secrets this station may hold, the current one first. Older ones (the key before its
    // replacement, a secret from before secrets named their role) only for a station the roster
    // lists in this role: it then receives its current secret.
    struct Candidate {
        stations::Key secret;
        // False for an older secret, which makes the hub send the current one along.
        bool current;
    };
    std::vector<Candidate> candidates;
    const auto previous = previous_key_locked();
    if (holder) {
        // A host that holds the key may prove under an id of its own (a till's own page, a
        // scripted install); a removed till's key is replaced, so its proofs fail.
        candidates.push_back({stations::holder_secret(*key, station_id, *role), true});
        if (on_roster && previous)
            candidates.push_back({stations::holder_secret(*previous, station_id, *role), false});
    } else {
        if (!on_roster) return fail("not on the roster");
        // At most four secrets are tried here: role-bound and legacy, under the present key and
        // under the previous one while it lasts.
        candidates.push_back({stations::station_secret(*key, station_id, *role), true});
        candidates.push_back({stations::legacy_station_secret(*key, station_id), false});
        if (previous) {
            candidates.push_back({stations::station_secret(*previous, station_id, *role), false});
            candidates.push_back({stations::legacy_station_secret(*previous, station_id), false});
        }
    }
    // The restaurant's name and the nonce come from the hub's own challenge, not from the answer,
    // so a proof made for another challenge does not match.
    const stations::ProofInput input{challenge.restaurant_id, challenge.nonce, client_nonce,
                                     station_id, role_text};
    const Candidate* matched = nullptr;
    // The first match is kept. As the current secret comes first, a station that already has it is
    // not sent an update.
    for (const auto& candidate : candidates)
        if (!matched &&
            stations::proof_matches(candidate.secret, stations::Side::Station, input, given))
            matched = &candidate;
    Admitted admitted;
    if (matched) {
        admitted.station_id = station_id;
        admitted.role = *role;
        // A station is named by its role and the name it was paired under; one that holds the
        // key without being listed (a till's own page, a scripted install) by its role.
        admitted.source = on_roster ? role_text + ":" + listed->name : role_text;
        // Made with the secret the station itself used, since that is the one it can check with.
        // After a key replacement this can be the older one.
        admitted.hub_proof = stations::proof(matched->secret, stations::Side::Hub, input);
        admitted.link = stations::LinkRoot(matched->secret, input);
        if (!matched->current) {
            // What is sent depends on what was proved: a key holder gets the key itself and, while
            // it lasts, the one before it, so that it too can admit stations that still prove with
            // older secrets. A paired station gets just its own new secret.
            Json payload = Json::object();
            if (holder) {
                payload["key"] = stations::to_hex(*key);
                if (previous) {
                    payload["previous_key"] = stations::to_hex(*previous);
                    payload["previous_key_until"] = identity_.previous_key_until;
                }
                payload["restaurant_id"] = restaurant_locked();
            } else {
                auto fresh = stations::station_secret(*key, station_id, *role);
                payload["secret"] = stations::to_hex(fresh);
                sodium_memzero(fresh.data(), fresh.size());
            }
            auto text = dump_json(payload);
            // Sealed under a key from the older secret and both nonces. The station can rebuild it
            // from the answer it stored, and it differs from one connection to the next.
            auto seal_key = stations::update_key(matched->secret, challenge.nonce, client_nonce);
            auto sealed = stations::seal_text(seal_key, text);
            sodium_memzero(text.data(), text.size());
            sodium_memzero(seal_key.data(), seal_key.size());
            admitted.secret_update = Json{{"nonce", sealed.nonce}, {"box", sealed.box}};
        }
    }
    // Wiped whether or not one matched, which is why the refusal waits until after the loop.
    // `matched` points into this list, so its secret must not be used from here on.
    for (auto& candidate : candidates)
        sodium_memzero(candidate.secret.data(), candidate.secret.size());
    if (!matched) return fail("wrong proof");
    return admitted;
}

Result<Json> StationTrust::new_pairing_code(const std::string& address, std::uint16_t port,
                                            Role role) {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (!restaurant_key_locked())
        return fail("Start the station network on this till before pairing a station");
    stations::ensure_sodium();
    char digits[8];
    // The bound is exclusive and the draw even, so codes run from 000000 to 999999. Padding keeps
    // leading zeros: 42 becomes "000042". Six digits and the closing zero byte fit in the eight.
    std::snprintf(digits, sizeof digits, "%06u", randombytes_uniform(1'000'000));
    // Replaces any code still open. The raised generation makes attempts begun under the earlier
    // code fail in `finish_pairing`, even if both codes happened to have the same digits.
    code_ = Code{digits, std::chrono::steady_clock::now() + kPairingCodeLifetime,
                 role,   ++code_generation_,
                 0,      false};
    // A till waiting for staff under the earlier code is dropped with it; `join_decision` then
    // answers no.
    pending_join_.reset();
    const std::string qr_text = pairing_qr_text(address, port, digits);
    log_stdout("🔗 [WebSocket] Pairing code opened for " +
               std::to_string(kPairingCodeLifetime.count() / 60) + " minutes for a " +
               std::string(stations::role_name(role)));
    Json out = Json::object();
    out["code"] = std::string(digits);
    out["role"] = std::string(stations::role_name(role));
    out["expiresInSeconds"] = kPairingCodeLifetime.count();
    // Wall-clock time for the screen. The code's real expiry runs on the steady clock, so setting
    // the machine's clock neither lengthens nor shortens it.
    out["expiresAt"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + kPairingCodeLifetime).time_since_epoch())
            .count();
    out["qrText"] = qr_text;
    out["qr"] = qr_matrix(qr_text);
    return out;
}

// First half of pairing: checks that a code is open, spends one of its tries and answers the
// station's key exchange. `attempt` is filled in only on success, and the caller passes it on to
// `finish_pairing`.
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
    // Staff chose what the new device is; a device that asks to be something else is refused.
    if (*role != code_->role)
        return fail("the code was made for another kind of device; make one for this device");
    // The hub's own id would put the till on its own list, and a removed id would be refused by
    // `admit` after pairing. Neither reason is told to the device.
    if (std::ranges::find(paired_.removed, station_id) != paired_.removed.end() ||
        station_id == identity_.station_id)
        return fail("the request is malformed");

    auto next = std::make_unique<PairingAttempt>();
    next->station_id = station_id;
    next->role = *role;
    next->name = clean_name(text_field(hello, "name"), stations::role_title(*role));
    next->code_generation = code_->generation;
    // The exchange is bound to the code and to the station's id, role and cleaned name. If the two
    // sides differ in any of these, the confirmation does not match, as with a wrong code.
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

// Second half of pairing: checks the station's confirmation, stores the station and returns its
// sealed credential. For a till it is called twice: the first call stops at `pair_wait`, and the
// second, once `attempt.allowed` is set, goes on from there.
Result<Json> StationTrust::finish_pairing(PairingAttempt& attempt, const Json& confirm,
                                          const std::string& address) {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto key = restaurant_key_locked();
    if (!key) return fail("no pairing code is open on the till");
    // Skipped on a till's second call. By then the code is used and may have expired while staff
    // decided, so checking it again would refuse a till they had allowed.
    if (!attempt.code_checked) {
        // Only the code the attempt began with, and only while it lives.
        if (!code_ || code_->used || code_->generation != attempt.code_generation)
            return fail("no pairing code is open on the till");
        if (std::chrono::steady_clock::now() >= code_->expires)
            return fail("the pairing code has expired; make a new one");
        if (!attempt.exchange->peer_confirmation_matches(text_field(confirm, "confirm"))) {
            // `begin_pairing` has already counted this attempt. When `tries` equals
            // `kPairingMaxTries` nothing is left, and the next `begin_pairing` refuses the code.
            const int left = kPairingMaxTries - code_->tries;
            log_stdout("🚫 [WebSocket] Pairing refused: wrong code (" + std::to_string(left) +
                       " tries left)");
            if (left <= 0)
                return fail("wrong code; the pairing code is now locked, make a new one");
            return fail("wrong code");
        }
        // One code pairs one device: from here on other attempts with it are refused, even if
        // staff then turn this till away.
        code_->used = true;
        attempt.code_checked = true;
    }
    // A till will hold the restaurant key: staff allow it on this till's screen, which names it
    // and where it connects from, so a code glimpsed from afar is not enough.
    if (attempt.role == Role::Till && !attempt.allowed) {
        // The empty last field means that staff have not answered yet. There is one place to wait
        // in, so a later till's request takes over from an earlier one.
        pending_join_ =
            PendingJoin{attempt.station_id, attempt.name, address,
                        std::chrono::steady_clock::now() + kJoinConfirmTimeout, std::nullopt};
        log_stdout("🔗 [WebSocket] A till asks to join the station network: " +
                   log_text(attempt.name) + " from " + address + "; waiting for staff");
        return Json{{"type", "pair_wait"}};
    }

    // Unique names, so the sender the host writes tells stations apart.
    std::string name = attempt.name;
    // With "Bar" taken the next one becomes "Bar 2", then "Bar 3". The station's own entry does
    // not count as taken, so pairing again under the same id keeps the name.
    for (int n = 2; std::ranges::any_of(
             paired_.stations,
             [&](const auto& s) { return s.name == name && s.id != attempt.station_id; });
         ++n)
        name = attempt.name + " " + std::to_string(n);
    // The copy is there to restore if the write fails. An older entry with this id is removed
    // first, so an id stays on the list once, with its newest name and role.
    auto before = paired_;
    std::erase_if(paired_.stations, [&](const auto& s) { return s.id == attempt.station_id; });
    paired_.stations.push_back({attempt.station_id, name, attempt.role, now_rfc3339()});
    if (auto written = files_.write_paired(paired_); !written) {
        paired_ = std::move(before);
        return fail("the till could not keep the pairing: " + written.error());
    }
    // The new station reaches the other tills' rosters at once.
    ++identity_.candidates_version;
    (void)files_.write_identity(identity_);
    log_stdout("✅ [WebSocket] Station paired: " + std::string(stations::role_name(attempt.role)) +
               ":" + log_text(name));

    Json credential = Json::object();
    // A till may take over the network when the hub dies, so it must be able to check every
    // station's proof: it receives the key itself. Any other station gets only its own secret,
    // bound to its id and role.
    if (attempt.role == Role::Till) {
        credential["key"] = stations::to_hex(*key);
    } else {
        auto secret = stations::station_secret(*key, attempt.station_id, attempt.role);
        credential["secret"] = stations::to_hex(secret);
        sodium_memzero(secret.data(), secret.size());
    }
    // Taken after the list was changed, so the roster a new till receives already includes the
    // till itself.
    credential["roster"] = hub_roster_locked().value_or(Json(nullptr));
    credential["restaurant_id"] = restaurant_locked();
    credential["hub_id"] = identity_.station_id;
    credential["name"] = name;
    credential["role"] = std::string(stations::role_name(attempt.role));
    auto text = dump_json(credential);
    // The session key comes from the exchange over the code, so a device that did not know the
    // code cannot open the box.
    auto sealed = stations::seal_text(attempt.exchange->session_key(), text);
    sodium_memzero(text.data(), text.size());
    pending_join_.reset();
    Json done = Json::object();
    done["type"] = "pair_done";
    done["nonce"] = sealed.nonce;
    done["box"] = sealed.box;
    return done;
}

// Gives null when no till waits, when staff have answered or when the time is up, so the screen
// shows a request only while an answer still counts.
Json StationTrust::pending_join() const {
    std::lock_guard lock(mutex_);
    if (!pending_join_ || pending_join_->decision ||
        std::chrono::steady_clock::now() >= pending_join_->until)
        return nullptr;
    return Json{{"stationId", pending_join_->station_id},
                {"name", pending_join_->name},
                {"address", pending_join_->address}};
}

Result<void> StationTrust::answer_join(const std::string& station_id, bool allow) {
    {
        std::lock_guard lock(mutex_);
        // The id must match the till that staff saw: another may have taken its place since. A
        // second answer is refused too, so the first one stands.
        if (!pending_join_ || pending_join_->station_id != station_id || pending_join_->decision ||
            std::chrono::steady_clock::now() >= pending_join_->until)
            return fail("No till is waiting to join any more");
        pending_join_->decision = allow;
    }
    log_stdout(allow ? "✅ [WebSocket] Staff allowed the till to join"
                     : "🚫 [WebSocket] Staff refused the till that asked to join");
    return {};
}

// Has three results: yes, no, or empty while staff can still decide. A till whose request was
// dropped or replaced gets no, so it does not wait for an answer that cannot come.
std::optional<bool> StationTrust::join_decision(const std::string& station_id) const {
    std::lock_guard lock(mutex_);
    if (!pending_join_ || pending_join_->station_id != station_id) return false;
    // Looked at before the time limit, so a yes given in time still holds if it is read later.
    if (pending_join_->decision) return pending_join_->decision;
    if (std::chrono::steady_clock::now() >= pending_join_->until) return false;
    return std::nullopt;
}

void StationTrust::drop_join(const std::string& station_id) {
    std::lock_guard lock(mutex_);
    // Drops the request only if it is still this till's; a connection that ends late must not
    // clear the request of the next till.
    if (pending_join_ && pending_join_->station_id == station_id) pending_join_.reset();
}

Result<Json> StationTrust::paired_stations() const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    Json out = Json::array();
    for (const auto& station : paired_.stations) {
        // A station may have several sessions open; the address shown is that of the first one
        // found.
        auto live = std::ranges::find_if(
            sessions_, [&](const auto& entry) { return entry.second.station_id == station.id; });
        out.push_back(Json{
            {"stationId", station.id},
            {"name", station.name},
            {"role", std::string(stations::role_name(station.role))},
            {"pairedAt", station.paired_at},
            {"connected", live != sessions_.end()},
            {"address", live != sessions_.end() ? Json(live->second.address) : Json(nullptr)}});
    }
    return out;
}

// Takes a station off the list, remembers its id as removed and cuts its live connections. For a
// till the station key is replaced as well. The order is fixed: the removal is kept on disk first,
// and connections close last, outside the lock.
Result<void> StationTrust::remove_station(const std::string& station_id) {
    std::vector<std::function<void()>> to_close;
    bool was_till = false;
    {
        std::lock_guard lock(mutex_);
        QRN_TRY(loaded());
        if (!restaurant_key_locked())
            return fail("Only a till that holds the station key removes stations");
        auto listed = std::ranges::find(paired_.stations, station_id, &stations::PairedStation::id);
        if (listed == paired_.stations.end()) return fail("no paired station " + station_id);
        if (paired_.removed.size() >= kMaxRemembered)
            return fail("Too many stations removed under this key; replace the station key");
        was_till = listed->role == Role::Till;
        // Copied before the erase, because the write below must succeed with both changes or
        // neither: a station must not leave the list without being remembered as removed.
        auto before = paired_;
        paired_.stations.erase(listed);
        paired_.removed.push_back(station_id);
        if (auto written = files_.write_paired(paired_); !written) {
            paired_ = std::move(before);
            return fail("the removal could not be kept: " + written.error());
        }
        // A newer roster: the candidates hear of the removal at once.
        ++identity_.candidates_version;
        (void)files_.write_identity(identity_);
        // The closers are gathered under the lock and run after it. One that leads back to
        // `unregister_session` would otherwise wait for a mutex this thread holds.
        for (auto& [token, entry] : sessions_)
            if (entry.station_id == station_id) to_close.push_back(entry.close);
        // A till held the key itself: only a new key shuts it out.
        if (was_till) QRN_TRY(replace_key_locked(to_close));
    }
    log_stdout("🚫 [WebSocket] Station removed: " + station_id);
    // After a till's removal its closer can be in the list twice, once from the loop above and
    // once from `replace_key_locked`, so a closer must stand being called again.
    for (auto& close : to_close) close();
    return {};
}

Result<void> StationTrust::replace_key() {
    std::vector<std::function<void()>> to_close;
    {
        std::lock_guard lock(mutex_);
        QRN_TRY(loaded());
        QRN_TRY(replace_key_locked(to_close));
    }
    for (auto& close : to_close) close();
    return {};
}

// Swaps in a new key and keeps the old one for a limited time. It adds each live session's closer
// to `to_close` and leaves the calling to the caller, who must first release the mutex.
Result<void> StationTrust::replace_key_locked(std::vector<std::function<void()>>& to_close) {
    if (key_override_)
        return fail(
            "This till's station key is set for this run (QRN_STATION_KEY); change it there");
    if (!identity_.restaurant_key) return fail("This host holds no station key to replace");
    auto before = identity_;
    // Fixes the name before the key changes. Otherwise it would be worked out from the new key,
    // and paired stations would take their own hub for another network's in `answer_challenge`.
    identity_.restaurant_id = restaurant_locked();
    // There is room for one earlier key. A second replacement pushes the first key out at once,
    // and a station that was offline through both has to be paired again.
    identity_.previous_key = identity_.restaurant_key;
    identity_.previous_key_until = unix_now() + kPreviousKeyLifetime.count();
    identity_.restaurant_key = stations::random_key();
    // Marks the roster as newer, since its seal is made with the new key from now on.
    ++identity_.candidates_version;
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        return fail("The new station key could not be kept: " + written.error());
    }
    // Every live link proves itself again: with its older secret it receives its new one.
    for (auto& [token, entry] : sessions_) to_close.push_back(entry.close);
    log_stdout("🔑 [WebSocket] Station key replaced; stations online receive their new secrets");
    return {};
}

// The token names the connection, not the station, so a station that reconnects before its old
// connection has gone holds two entries, and ending one leaves the other alone.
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
    // Closers are copied so that they can run without the lock; the sessions stay listed until
    // their connections unregister them.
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
    return hub_roster_locked();
}

// The candidates, removals and paired stations as one message, sealed when this host holds the
// key. `finish_pairing` puts it in a credential, and `save_hub_roster` and `complete_join` check
// it on the other side.
Result<Json> StationTrust::hub_roster_locked() const {
    Json out = Json::object();
    out["version"] = identity_.candidates_version;
    out["candidates"] = stations::candidates_to_json(identity_.candidates);
    out["removed"] = paired_.removed;
    Json listed = Json::array();
    for (const auto& station : paired_.stations)
        listed.push_back(Json{{"station_id", station.id},
                              {"role", std::string(stations::role_name(station.role))},
                              {"name", station.name}});
    out["stations"] = std::move(listed);
    out["restaurant_id"] = restaurant_locked();
    if (auto key = restaurant_key_locked()) {
        // The seal covers the text of everything set so far, so a new field has to be added above
        // this line. The receiver removes `mac` and writes the rest out again, which must give the
        // very same text.
        auto mac = stations::roster_mac(*key, dump_json(out));
        out["mac"] = std::move(mac);
    }
    return out;
}

Result<Json> StationTrust::set_hub_candidates(const Json& candidates) {
    // Checked before the lock is taken, and refused whole: one bad entry leaves the present list
    // as it was.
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
        // The raised version is what makes other hosts take the new list, as `save_hub_roster`
        // passes over one that is not newer than its own.
        ++identity_.candidates_version;
        if (auto written = files_.write_identity(identity_); !written) {
            identity_ = std::move(before);
            return fail("The hub candidates could not be kept: " + written.error());
        }
    }
    log_stdout("🔁 [WebSocket] Hub candidates set");
    // Called after the inner block has ended, because it takes the mutex itself.
    return hub_roster();
}

// Takes in a roster received from a hub and returns whether anything was changed. A key holder
// checks the seal and merges stations and removals; any host takes the candidates if the version
// is newer.
Result<bool> StationTrust::save_hub_roster(const Json& roster) {
    if (!roster.is_object()) return fail("the roster is malformed");
    auto version = roster.find("version");
    auto candidates = roster.find("candidates");
    if (version == roster.end() || !version->is_number_unsigned() || candidates == roster.end())
        return fail("the roster is malformed");
    auto list = stations::candidates_from_json(*candidates);
    if (!list) return fail("the roster is malformed: " + list.error());

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    bool changed = false;
    if (restaurant_key_locked()) {
        // A till admits by this roster: only one a key holder sealed counts.
        Json body = roster;
        // The seal was made before `mac` was added, so it has to go before the text is compared.
        body.erase("mac");
        if (!stations::roster_mac_matches(*restaurant_key_locked(), dump_json(body),
                                          text_field(roster, "mac")))
            return fail("the roster is not sealed with this restaurant's key");
        // Stands before the version check on purpose: a removal in an older roster still has to
        // count here.
        changed = QRN_TRY(merge_roster_locked(roster));
    }
    // With version 7 kept, a roster marked 7 or less leaves the candidates alone, and one marked 8
    // replaces them. The merge's result is still reported.
    if (version->get<std::uint64_t>() <= identity_.candidates_version) return changed;
    auto before = identity_;
    identity_.candidates = std::move(*list);
    identity_.candidates_version = version->get<std::uint64_t>();
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        return fail("The hub candidates could not be kept: " + written.error());
    }
    return true;
}

// Adds what the roster knows and this till does not, and writes the list once at the end. The
// caller has checked the seal and holds the mutex.
Result<bool> StationTrust::merge_roster_locked(const Json& roster) {
    // Removals are merged and never dropped, whatever the roster's version; stations another till
    // paired join this till's list.
    auto before = paired_;
    bool changed = false;
    if (auto it = roster.find("removed"); it != roster.end() && it->is_array())
        for (const auto& id : *it) {
            // A malformed id is passed over and the rest of the list still counts, so one bad
            // entry does not hold back other removals.
            if (!id.is_string() || !is_station_id(id.get_ref<const std::string&>())) continue;
            const auto& text = id.get_ref<const std::string&>();
            if (std::ranges::find(paired_.removed, text) != paired_.removed.end()) continue;
            if (paired_.removed.size() >= kMaxRemembered) break;
            paired_.removed.push_back(text);
            // Removals are handled before stations, so an id found in both lists ends up removed:
            // the loop below skips it.
            std::erase_if(paired_.stations, [&](const auto& s) { return s.id == text; });
            changed = true;
        }
    if (auto it = roster.find("stations"); it != roster.end() && it->is_array())
        for (const auto& entry : *it) {
            const auto id = text_field(entry, "station_id");
            auto role = stations::role_from_name(text_field(entry, "role"));
            // A roster usually lists the receiving till as well, which must not appear on its own
            // list. The size is checked for each entry, as the list grows in this loop.
            if (!is_station_id(id) || !role || id == identity_.station_id ||
                paired_.stations.size() >= kMaxRosterStations)
                continue;
            if (std::ranges::find(paired_.removed, id) != paired_.removed.end()) continue;
            // A station already known keeps the name and role this till has for it, even if the
            // roster says otherwise.
            if (std::ranges::find(paired_.stations, id, &stations::PairedStation::id) !=
                paired_.stations.end())
                continue;
            // The roster carries no pairing time, so the time of the merge is kept in its place.
            paired_.stations.push_back(
                {id, clean_name(text_field(entry, "name"), stations::role_title(*role)), *role,
                 now_rfc3339()});
            changed = true;
        }
    // Spares a write to disk when a roster brings nothing new.
    if (!changed) return false;
    if (auto written = files_.write_paired(paired_); !written) {
        paired_ = std::move(before);
        return fail("The roster could not be kept: " + written.error());
    }
    return true;
}

std::vector<stations::HubCandidate> StationTrust::hub_candidates() const {
    std::lock_guard lock(mutex_);
    return identity_.candidates;
}

// This host's place in the list, counted from 0, or empty if it is not listed. Without the key it
// is empty too, since such a host could not check the proofs of others.
std::optional<std::size_t> StationTrust::candidate_index() const {
    std::lock_guard lock(mutex_);
    if (!restaurant_key_locked()) return std::nullopt;
    for (std::size_t i = 0; i < identity_.candidates.size(); ++i)
        if (identity_.candidates[i].station_id == own_id_locked()) return i;
    return std::nullopt;
}

// The station's first step at a connection: proves itself to the hub and stores what is needed to
// check the hub in return. The returned `client_nonce` and the hub's nonce together find that
// stored answer again in `hub_link`.
Result<Json> StationTrust::answer_challenge(const std::string& nonce,
                                            const std::string& restaurant_id) {
    if (!is_hex(nonce, 64)) return fail("the till's challenge is malformed");
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto own = own_secret_locked();
    if (!own) return fail("This station is not paired with the till yet");
    // An empty name skips this check; the proof is bound to this station's own restaurant name in
    // any case.
    if (!restaurant_id.empty() && restaurant_id != own->restaurant_id) {
        sodium_memzero(own->secret.data(), own->secret.size());
        return fail("This till belongs to another station network; pair this station with it");
    }
    const auto now = std::chrono::steady_clock::now();
    // Expired answers go first, so the limit below drops a live one only when that many are really
    // open.
    std::erase_if(answers_, [&](const auto& entry) { return entry.second.until <= now; });
    if (answers_.size() >= kMaxOpenAnswers) answers_.erase(answers_.begin());
    const stations::ProofInput input{own->restaurant_id, nonce, stations::random_nonce(),
                                     own_id_locked(), own->role};
    // The secret is stored with the answer, so the hub is checked with the one used here even if
    // the identity changes meanwhile. Both nonces are hexadecimal, so "|" cannot occur in them and
    // keys cannot run into each other.
    answers_.insert_or_assign(input.client_nonce + "|" + nonce,
                              OpenAnswer{now + kAnswerLifetime, *own});
    Json out = Json::object();
    out["station_id"] = input.station_id;
    out["role"] = input.role;
    out["client_nonce"] = input.client_nonce;
    out["proof"] = stations::proof(own->secret, stations::Side::Station, input);
    if (own->holder) out["holder"] = true;
    // Wipes this method's copy; the one in `answers_` stays until `hub_link` takes it.
    sodium_memzero(own->secret.data(), own->secret.size());
    return out;
}

// Gives the plain yes or no of `hub_link` and has the same effects: it uses up the stored answer
// and takes in a new secret. Only one of the two can succeed for a pair of nonces.
bool StationTrust::hub_answer_matches(const std::string& nonce, const std::string& client_nonce,
                                      const std::string& hub_proof, const Json& secret_update) {
    return hub_link(nonce, client_nonce, hub_proof, secret_update).has_value();
}

// The station's second step: checks the hub's proof against the stored answer and, if it holds,
// returns the root for the link's keys. An unknown or expired answer and a wrong proof all give an
// empty result.
std::optional<stations::LinkRoot> StationTrust::hub_link(const std::string& nonce,
                                                         const std::string& client_nonce,
                                                         const std::string& hub_proof,
                                                         const Json& secret_update) {
    std::lock_guard lock(mutex_);
    if (!load_error_.empty()) return std::nullopt;
    auto it = answers_.find(client_nonce + "|" + nonce);
    if (it == answers_.end() || it->second.until <= std::chrono::steady_clock::now())
        return std::nullopt;
    // Taken out before the proof is checked, so an answer allows one try, right or wrong. Moving a
    // key held in an array only copies its bytes, so the original is wiped before it is erased.
    std::optional<OwnSecret> own = std::move(it->second.own);
    sodium_memzero(it->second.own.secret.data(), it->second.own.secret.size());
    answers_.erase(it);
    // The id is read afresh, so if the station was paired under a new id since it answered, the
    // proof no longer matches.
    const stations::ProofInput input{own->restaurant_id, nonce, client_nonce, own_id_locked(),
                                     own->role};
    std::optional<stations::LinkRoot> link;
    if (stations::proof_matches(own->secret, stations::Side::Hub, input, hub_proof)) {
        // The link's keys come from the secret the proof was made with, before any update.
        link.emplace(own->secret, input);
        // An update is looked at only after the hub has proved itself. If it cannot be taken in,
        // the link is still returned and the older secret stays in use.
        if (secret_update.is_object())
            take_update_locked(own->secret, nonce, client_nonce, secret_update);
    }
    sodium_memzero(own->secret.data(), own->secret.size());
    return link;
}

// Opens the sealed update and puts the new key or secret in place of the old. The seal key is the
// one `admit` derived, from the same secret and nonces. Whatever fails, the identity stays as it
// was.
void StationTrust::take_update_locked(const stations::Key& secret, const std::string& nonce,
                                      const std::string& client_nonce, const Json& update) {
    auto seal_key = stations::update_key(secret, nonce, client_nonce);
    auto text = stations::open_text(
        seal_key, stations::SealedText{text_field(update, "nonce"), text_field(update, "box")});
    sodium_memzero(seal_key.data(), seal_key.size());
    if (!text) {
        log_stderr("❌ [WebSocket] The hub's new secret for this station could not be opened");
        return;
    }
    auto json = parse_json(*text);
    sodium_memzero(text->data(), text->size());
    if (!json || !json->is_object()) return;
    auto before = identity_;
    // Which field is read depends on what this host holds, not on what was sent: a key holder
    // wants `key`, a paired station `secret`. A key set for this run is not replaced.
    if (identity_.restaurant_key && !key_override_) {
        auto key = stations::key_from_hex(text_field(*json, "key"));
        if (!key) return;
        // If the field is absent this becomes empty, so an earlier key is forgotten rather than
        // kept beside a new one it does not belong to.
        identity_.previous_key = stations::key_from_hex(text_field(*json, "previous_key"));
        auto until = json->find("previous_key_until");
        // Without a time the limit is 0, which `previous_key_locked` treats as over.
        identity_.previous_key_until =
            until != json->end() && until->is_number_integer() ? until->get<std::int64_t>() : 0;
        identity_.restaurant_key = key;
        if (auto restaurant = text_field(*json, "restaurant_id"); is_hex(restaurant, 16))
            identity_.restaurant_id = restaurant;
    } else if (identity_.secret) {
        auto fresh = stations::key_from_hex(text_field(*json, "secret"));
        if (!fresh) return;
        identity_.secret = fresh;
    } else {
        return;
    }
    // Memory and file must agree: with the new secret in memory alone, the next start would go
    // back to the old one unnoticed.
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        log_stderr("❌ [WebSocket] The new station secret could not be kept: " + written.error());
        return;
    }
    log_stdout("🔑 [WebSocket] This station keeps the new secret the hub gave it");
}

Result<Json> StationTrust::join_hello(const std::string& name) const {
    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    if (key_override_)
        return fail(
            "This station's key is set for this run (QRN_STATION_KEY); it needs no pairing");
    // Joining replaces this till's key, and the stations paired under it could no longer prove
    // themselves here.
    if (identity_.restaurant_key && !paired_.stations.empty())
        return fail("This till runs its own station network with " +
                    std::to_string(paired_.stations.size()) +
                    " paired stations; remove them before pairing it with another till");
    Json out = Json::object();
    out["type"] = "pair_hello";
    // A station that pairs again does so under a new id: the one it had may have been removed,
    // and a removal holds as long as the key lives.
    const bool paired_before = identity_.secret || identity_.paired_role;
    // The new id is not stored here. The caller must hand the same one to `complete_join`, because
    // the secret it receives is bound to it.
    out["station_id"] = paired_before ? new_uuid_v4() : identity_.station_id;
    out["name"] = clean_name(name, stations::role_title(own_role_));
    out["role"] = std::string(stations::role_name(own_role_));
    return out;
}

// Takes in the opened credential: checks it, replaces the identity in one write and, on a till,
// merges the roster. `role`, `name` and `station_id` are those of the request, so the answer can
// be compared with what was asked.
Result<Json> StationTrust::complete_join(const std::string& credential_text,
                                         const std::string& role, const std::string& name,
                                         const std::string& station_id) {
    auto json = parse_json(credential_text);
    if (!json || !json->is_object()) return fail("the till's answer is malformed");
    auto secret = stations::key_from_hex(text_field(*json, "secret"));
    auto key = stations::key_from_hex(text_field(*json, "key"));
    auto paired_role = stations::role_from_name(text_field(*json, "role"));
    const std::string restaurant = text_field(*json, "restaurant_id");
    const std::string hub = text_field(*json, "hub_id");
    // Either a secret or the key must be there, and the role must be the one asked for, since the
    // secret is bound to it.
    if ((!secret && !key) || !paired_role || !is_hex(restaurant, 16) || !is_station_id(hub) ||
        stations::role_name(*paired_role) != role || !is_station_id(station_id))
        return fail("the till's answer is malformed");
    std::vector<stations::HubCandidate> candidates;
    std::uint64_t candidates_version = 0;
    Json roster = Json::object();
    if (auto it = json->find("roster"); it != json->end() && it->is_object()) {
        roster = *it;
        if (auto list = roster.find("candidates"); list != roster.end())
            candidates = stations::candidates_from_json(*list).value_or(candidates);
        if (auto v = roster.find("version"); v != roster.end() && v->is_number_unsigned())
            candidates_version = v->get<std::uint64_t>();
    }

    std::lock_guard lock(mutex_);
    QRN_TRY(loaded());
    auto before = identity_;
    identity_.station_id = station_id;
    identity_.restaurant_key = key;
    // Only one of the two is kept. With the key in hand the host proves as a holder, so a secret
    // beside it would have no use.
    identity_.secret = key ? std::nullopt : secret;
    // An earlier key belongs to the network this host has left and must not admit anyone in the
    // new one.
    identity_.previous_key.reset();
    identity_.previous_key_until = 0;
    identity_.paired_role = *paired_role;
    identity_.candidates = std::move(candidates);
    // Set outright, even if lower than before: versions of another network say nothing about this
    // one.
    identity_.candidates_version = candidates_version;
    identity_.name = clean_name(text_field(*json, "name"), name);
    identity_.restaurant_id = restaurant;
    identity_.hub_id = hub;
    if (auto written = files_.write_identity(identity_); !written) {
        identity_ = std::move(before);
        return fail("The pairing could not be kept: " + written.error());
    }
    // A new till takes the roster as it is: whom to admit, in which role, and whom never.
    if (key) {
        Json body = roster;
        body.erase("mac");
        // Comes after the identity is set, because the merge leaves out this host by its new id. A
        // roster whose seal does not match is passed over, and so is a failed write; the pairing
        // itself is already kept.
        if (stations::roster_mac_matches(*key, dump_json(body), text_field(roster, "mac")))
            (void)merge_roster_locked(roster);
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
