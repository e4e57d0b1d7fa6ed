/*
 * Gives the page its commands on the station network, each a thin step between the page's
 * arguments and the object that does the work. Most find the host's trust through trust_of, pass
 * the arguments on and let QRN_TRY hand a failure back unchanged. Sealed frames go to the page
 * links instead, and the status is gathered from the listener, the supervisor and the counters. A
 * command with nothing to report answers with a JSON null. The trust itself is built from the
 * environment and the data folder.
 */
#include "websocket_server/station_commands.hpp"

#include <sodium.h>

#include <cctype>
#include <cstdlib>

#include "common/local_address.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "websocket_server/broadcast.hpp"
#include "websocket_server/hub_supervisor.hpp"
#include "websocket_server/listener.hpp"
#include "websocket_server/pairing.hpp"

namespace qrn {

namespace {

// The pointer is borrowed: the state keeps ownership, so callers use it within one command and do
// not store it. A state without a trust becomes an ordinary failure here, which spares each
// command its own null check.
Result<StationTrust*> trust_of(WebSocketState& state) {
    if (!state.trust) return fail("this host has no station network identity");
    return state.trust.get();
}

// An unset variable counts as off, and so does any text outside the three accepted words: "YES"
// and "1" turn the setting on, "on" does not.
bool setting_on(const char* value) {
    if (!value) return false;
    const std::string text = ascii_lower(value);
    return text == "true" || text == "1" || text == "yes";
}

}  // namespace

std::shared_ptr<StationTrust> station_trust_from_env(
    const std::optional<std::filesystem::path>& app_dir, std::string_view launch_mode) {
    // Stays empty when the variable is unset, empty or malformed, so the trust sees the same "no
    // key given" in all three cases.
    std::optional<stations::Key> key;
    // Taken out of the environment once read: no child process inherits it.
    if (auto text = take_environment_variable(kStationKeyVariable); text && !text->empty()) {
        // The key is parsed before the text is wiped. sodium_memzero is used because a plain
        // memset on a string about to be destroyed may be optimised away.
        key = stations::key_from_hex(*text);
        sodium_memzero(text->data(), text->size());
        if (!key)
            log_stderr(std::string("❌ [WebSocket] ") + kStationKeyVariable +
                       " is not 64 hexadecimal characters; the kept station key is used");
    }
    // Without a data folder this stays empty. StationFiles then reads as if nothing were stored
    // and accepts writes without keeping them, so what the trust saves does not outlast the
    // process.
    std::optional<std::filesystem::path> folder;
    if (app_dir) folder = *app_dir / "station-network";
    return std::make_shared<StationTrust>(stations::StationFiles(folder),
                                          stations::role_for_mode(launch_mode), key,
                                          setting_on(std::getenv(kOpenNetworkVariable)));
}

Result<Json> get_station_network_identity(WebSocketState& state) {
    return QRN_TRY(trust_of(state))->identity_json();
}

Result<Json> answer_station_challenge(WebSocketState& state, const std::string& nonce,
                                      const std::string& restaurant_id) {
    return QRN_TRY(trust_of(state))->answer_challenge(nonce, restaurant_id);
}

Result<Json> check_station_hub(WebSocketState& state, const std::string& nonce,
                               const std::string& client_nonce, const std::string& hub_proof,
                               const Json& secret_update) {
    return Json(QRN_TRY(trust_of(state))
                    ->hub_answer_matches(nonce, client_nonce, hub_proof, secret_update));
}

// The trust, the role and the listening port are all checked before the trust is asked for a code,
// so a refused request leaves no code behind. The port must be known because it is handed over
// together with the address.
Result<Json> create_pairing_code(WebSocketState& state, const std::string& role) {
    auto* trust = QRN_TRY(trust_of(state));
    auto chosen = stations::role_from_name(role);
    if (!chosen) return fail("Choose what the new device is before its code is made");
    auto port = listening_port(state);
    if (!port) return fail("Start the station network on this till before pairing a station");
    // When no local address is found the loopback address is used, which only a program on this
    // same machine can reach.
    auto address = get_local_ip_address();
    return trust->new_pairing_code(address ? address->get<std::string>() : "127.0.0.1", *port,
                                   *chosen);
}

Result<Json> get_pairing_request(WebSocketState& state) {
    return QRN_TRY(trust_of(state))->pending_join();
}

Result<Json> answer_pairing_request(WebSocketState& state, const std::string& station_id,
                                    bool allow) {
    // The inner QRN_TRY unwraps the trust, the outer one returns a failure of the answer itself.
    // Success carries no value, hence the null.
    QRN_TRY(QRN_TRY(trust_of(state))->answer_join(station_id, allow));
    return Json(nullptr);
}

Result<Json> replace_station_key(WebSocketState& state) {
    QRN_TRY(QRN_TRY(trust_of(state))->replace_key());
    return Json(nullptr);
}

Result<Json> pair_station_with_till(WebSocketState& state, const std::string& address,
                                    std::uint16_t port, const std::string& code,
                                    const std::string& name) {
    return pair_with_till(*QRN_TRY(trust_of(state)), address, port, code, name);
}

Result<Json> list_paired_stations(WebSocketState& state) {
    return QRN_TRY(trust_of(state))->paired_stations();
}

Result<Json> remove_paired_station(WebSocketState& state, const std::string& station_id) {
    QRN_TRY(QRN_TRY(trust_of(state))->remove_station(station_id));
    return Json(nullptr);
}

// Does not go through trust_of, so a host without a trust still gets a status.
Result<Json> get_station_network_status(WebSocketState& state) {
    Json out = Json::object();
    // Read once, so that running, serving and port describe the same moment. A till that does not
    // listen is reported as not serving even if the serving flag is set.
    const auto port = listening_port(state);
    out["running"] = port.has_value();
    out["serving"] = port.has_value() && state.serving->load();
    out["port"] = port ? Json(*port) : Json(nullptr);
    out["open"] = state.open_network();
    // Without a supervisor the object is empty, and the defaults below yield "" for the hub's id
    // and name and false for takingOver.
    const Json hub = state.supervisor ? state.supervisor->status() : Json::object();
    out["hubId"] = hub.value("hubId", "");
    out["hubName"] = hub.value("hubName", "");
    out["takingOver"] = hub.value("takingOver", false);
    out["counters"] = state.counters->to_json();
    return out;
}

Result<Json> set_hub_candidates(WebSocketState& state, const Json& candidates) {
    auto* trust = QRN_TRY(trust_of(state));
    // The page names them as it lists stations; the roster keeps the wire's names.
    Json list = Json::array();
    if (!candidates.is_array()) return fail("The hub candidates are not a list");
    for (const auto& c : candidates) {
        if (!c.is_object()) return fail("The hub candidates are not a valid list");
        // Only the key names change: stationId becomes station_id. A missing text becomes "" and a
        // missing port 0, and the port keeps whatever JSON type the page gave it. The list keeps
        // the page's order.
        list.push_back(Json{{"station_id", c.value("stationId", "")},
                            {"name", c.value("name", "")},
                            {"address", c.value("address", "")},
                            {"port", c.value("port", Json(0))}});
    }
    return trust->set_hub_candidates(list);
}

Result<Json> save_hub_roster(WebSocketState& state, const Json& roster) {
    return Json(QRN_TRY(QRN_TRY(trust_of(state))->save_hub_roster(roster)));
}

// Opening is the one link command that needs the trust. The later ones name the link by its text
// and go straight to the page links.
Result<Json> open_station_link(WebSocketState& state, const std::string& nonce,
                               const std::string& client_nonce, const std::string& welcome) {
    return state.page_links->open_link(*QRN_TRY(trust_of(state)), nonce, client_nonce, welcome);
}

Result<Json> seal_station_frames(WebSocketState& state, const std::string& link,
                                 const std::vector<std::string>& texts) {
    return state.page_links->seal(link, texts);
}

Result<Json> open_station_frames(WebSocketState& state, const std::string& link,
                                 const std::vector<std::string>& frames) {
    return state.page_links->open(link, frames);
}

Result<Json> close_station_link(WebSocketState& state, const std::string& link) {
    state.page_links->close(link);
    return Json(nullptr);
}

Result<Json> hand_over_hub(WebSocketState& state) {
    // Checked first because the trust is dereferenced further down; the pointer itself is not
    // needed.
    QRN_TRY(trust_of(state));
    // All three must hold: a supervisor to carry out the step, an open port and the serving flag.
    // A till that listens but does not serve is refused.
    if (!state.supervisor || !listening_port(state) || !state.serving->load())
        return fail("This till does not serve the station network");
    if (!state.trust->candidate_index())
        return fail("This till is not on the list of hub candidates");
    state.supervisor->hand_over();
    return Json(nullptr);
}

}  // namespace qrn
