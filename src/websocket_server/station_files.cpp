/*
 * Keeps a station's own identity and the list of stations paired with it as two JSON files in one
 * private folder. Each reader mirrors its writer, so a field added to one must be added to the
 * other. Readers tell "nothing stored" from "damaged": the first is a normal empty result, the
 * second a failure naming the file. The hub candidate conversions are shared with callers outside
 * and apply the same checks to any list given to them.
 */
#include "websocket_server/station_files.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "common/private_file.hpp"

namespace qrn::stations {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentityFile = "station.json";
constexpr const char* kPairedFile = "paired-stations.json";
// Far above any real list; a file larger than this is not ours.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// No key is written as null, which key_of reads back the same way as a missing field.
Json key_json(const std::optional<Key>& key) { return key ? Json(to_hex(*key)) : Json(nullptr); }

// Three outcomes: missing or null is a success without a key, valid hex a success with one, and
// anything else a failure. A broken key is thus not mistaken for no key.
Result<std::optional<Key>> key_of(const Json& json, const char* field) {
    auto it = json.find(field);
    if (it == json.end() || it->is_null()) return std::optional<Key>{};
    if (!it->is_string()) return fail(std::string("bad ") + field);
    auto key = key_from_hex(it->get_ref<const std::string&>());
    if (!key) return fail(std::string("bad ") + field);
    return std::optional<Key>(*key);
}

// A value of another type reads as empty, just like a missing one: "name": 5 gives "". Callers
// that require the field test for emptiness.
std::string string_of(const Json& json, const char* field) {
    auto it = json.find(field);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json candidates_to_json(const std::vector<HubCandidate>& candidates) {
    Json out = Json::array();
    for (const auto& c : candidates)
        out.push_back(Json{{"station_id", c.station_id},
                           {"name", c.name},
                           {"address", c.address},
                           {"port", c.port}});
    return out;
}

// All or nothing: one bad entry, or more than kMaxHubCandidates of them, refuses the whole list.
// The order of the entries is kept.
Result<std::vector<HubCandidate>> candidates_from_json(const Json& json) {
    if (!json.is_array() || json.size() > kMaxHubCandidates) return fail("not a candidate list");
    std::vector<HubCandidate> out;
    for (const auto& entry : json) {
        if (!entry.is_object()) return fail("not a candidate");
        HubCandidate c;
        c.station_id = string_of(entry, "station_id");
        c.name = string_of(entry, "name");
        c.address = string_of(entry, "address");
        auto port = entry.find("port");
        // The range is checked on 64 bits before narrowing, since 65616 cast to 16 bits would pass
        // as port 80. The type test refuses -1, 80.0 and "80", and also a Json built in code from
        // a signed int; parsed numbers and a std::uint16_t count as unsigned.
        if (port == entry.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() == 0 ||
            port->get<std::uint64_t>() > 65535)
            return fail("not a candidate port");
        c.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
        // Host names and bracketed or bare IP addresses fit these characters. A slash, space or @
        // does not, so no scheme, path or user name can come along with the address.
        const bool plain_address =
            !c.address.empty() && c.address.size() <= 253 &&
            std::ranges::all_of(c.address, [](char ch) {
                // The cast is needed because std::isalnum is undefined for a negative char, which
                // a non-ASCII byte can be.
                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' ||
                       ch == ':' || ch == '[' || ch == ']';
            });
        // Sizes count bytes, not letters, so an accented letter in UTF-8 takes more than one. An
        // empty name is allowed, an empty id is not.
        if (c.station_id.empty() || c.station_id.size() > 64 || c.name.size() > 80 ||
            !plain_address)
            return fail("not a candidate");
        // Only the id must be unique; two candidates may share a name or an address.
        if (std::ranges::any_of(out, [&](const auto& o) { return o.station_id == c.station_id; }))
            return fail("a candidate listed twice");
        out.push_back(std::move(c));
    }
    return out;
}

StationFiles::StationFiles(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

// The Result carries a failure, the optional inside it whether there is any text. Without a folder
// the answer is a success with no text.
Result<std::optional<std::string>> StationFiles::read(const char* name) const {
    if (!folder_) return std::optional<std::string>{};
    return read_private_file(*folder_ / name, kMaxFileBytes);
}

// Without a folder this succeeds and stores nothing, so success does not prove that the text is on
// disk.
Result<void> StationFiles::write(const char* name, const std::string& text) const {
    if (!folder_) return {};
    return write_private_file(*folder_ / name, text);
}

Result<std::optional<OwnIdentity>> StationFiles::read_identity() const {
    auto text = QRN_TRY(read(kIdentityFile));
    if (!text) return std::optional<OwnIdentity>{};
    // The folder can be dereferenced here because read gives text only when there is one.
    const std::string where = (*folder_ / kIdentityFile).string();
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return fail(where + " is damaged");
    OwnIdentity identity;
    identity.station_id = string_of(*json, "station_id");
    if (identity.station_id.empty()) return fail(where + " is damaged");
    auto key = key_of(*json, "key");
    auto secret = key_of(*json, "secret");
    auto previous = key_of(*json, "previous_key");
    // One unreadable key condemns the file. Loading the rest would let the next write_identity
    // replace that key with null.
    if (!key || !secret || !previous) return fail(where + " is damaged");
    identity.restaurant_key = *key;
    identity.secret = *secret;
    identity.previous_key = *previous;
    // A missing or non-integer time leaves the field at its default instead of failing.
    if (auto until = json->find("previous_key_until");
        until != json->end() && until->is_number_integer())
        identity.previous_key_until = until->get<std::int64_t>();
    // A null or missing role means none was given, as write_identity stores it. A role name that
    // is present but unknown is damage.
    if (auto role = string_of(*json, "role"); !role.empty()) {
        identity.paired_role = role_from_name(role);
        if (!identity.paired_role) return fail(where + " is damaged");
    }
    identity.name = string_of(*json, "name");
    identity.restaurant_id = string_of(*json, "restaurant_id");
    identity.hub_id = string_of(*json, "hub_id");
    // Older-style absence is accepted and leaves the list as it is by default, but a field that is
    // present must pass every check, so even a null counts as damage.
    if (auto list = json->find("candidates"); list != json->end()) {
        auto candidates = candidates_from_json(*list);
        if (!candidates) return fail(where + " is damaged");
        identity.candidates = std::move(*candidates);
    }
    if (auto version = json->find("candidates_version");
        version != json->end() && version->is_number_unsigned())
        identity.candidates_version = version->get<std::uint64_t>();
    return std::optional<OwnIdentity>(std::move(identity));
}

Result<void> StationFiles::write_identity(const OwnIdentity& identity) const {
    Json json = Json::object();
    json["station_id"] = identity.station_id;
    json["key"] = key_json(identity.restaurant_key);
    json["secret"] = key_json(identity.secret);
    json["previous_key"] = key_json(identity.previous_key);
    json["previous_key_until"] = identity.previous_key_until;
    json["role"] =
        identity.paired_role ? Json(std::string(role_name(*identity.paired_role))) : Json(nullptr);
    json["name"] = identity.name;
    json["restaurant_id"] = identity.restaurant_id;
    json["hub_id"] = identity.hub_id;
    json["candidates"] = candidates_to_json(identity.candidates);
    json["candidates_version"] = identity.candidates_version;
    // This text holds the keys in hex. The result is held back until the text is wiped, so the
    // wipe also happens when the write fails.
    auto text = dump_json(json);
    auto result = write(kIdentityFile, text);
    sodium_memzero(text.data(), text.size());
    return result;
}

Result<PairedList> StationFiles::read_paired() const {
    auto text = QRN_TRY(read(kPairedFile));
    PairedList list;
    if (!text) return list;
    const std::string where = (*folder_ / kPairedFile).string();
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return fail(where + " is damaged");
    if (auto stations = json->find("stations"); stations != json->end() && stations->is_array()) {
        for (const auto& entry : *stations) {
            if (!entry.is_object()) return fail(where + " is damaged");
            PairedStation station;
            station.id = string_of(entry, "id");
            station.name = string_of(entry, "name");
            station.paired_at = string_of(entry, "paired_at");
            auto role = role_from_name(string_of(entry, "role"));
            // An entry without an id or a known role fails the whole read. Skipping it would drop
            // the station for good at the next write_paired, which writes only what the list
            // holds.
            if (station.id.empty() || !role) return fail(where + " is damaged");
            station.role = *role;
            list.stations.push_back(std::move(station));
        }
    }
    // More lenient than the stations above: an entry that is not a string is passed over.
    if (auto removed = json->find("removed"); removed != json->end() && removed->is_array())
        for (const auto& id : *removed)
            if (id.is_string()) list.removed.push_back(id.get<std::string>());
    return list;
}

// Writes the list as a whole, so callers pass every station and removed id, not just the changed
// ones. No key is in it, hence no wipe as in write_identity.
Result<void> StationFiles::write_paired(const PairedList& list) const {
    Json stations = Json::array();
    for (const auto& station : list.stations)
        stations.push_back(Json{{"id", station.id},
                                {"name", station.name},
                                {"role", std::string(role_name(station.role))},
                                {"paired_at", station.paired_at}});
    Json json = Json::object();
    json["stations"] = std::move(stations);
    json["removed"] = list.removed;
    return write(kPairedFile, dump_json(json));
}

}  // namespace qrn::stations
