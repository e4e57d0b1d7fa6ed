#pragma once

// The commands through which a page takes part in the closed station network: its own standing,
// its answer to a till's challenge, pairing (on the till and on the joining station) and the
// paired stations the till lists and removes. The page never sees a key or a secret.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

// Environment settings read at start-up.
inline constexpr const char* kOpenNetworkVariable = "QRN_OPEN_STATION_NETWORK";
inline constexpr const char* kStationKeyVariable = "QRN_STATION_KEY";

// The host's trust, from its data folder and the two settings (a malformed key is logged and
// left out, so the host still starts).
std::shared_ptr<StationTrust> station_trust_from_env(
    const std::optional<std::filesystem::path>& app_dir, std::string_view launch_mode);

Result<Json> get_station_network_identity(WebSocketState& state);
Result<Json> answer_station_challenge(WebSocketState& state, const std::string& nonce,
                                      const std::string& restaurant_id);
// `secret_update`: the welcome's sealed new secret, when the hub gave one.
Result<Json> check_station_hub(WebSocketState& state, const std::string& nonce,
                               const std::string& client_nonce, const std::string& hub_proof,
                               const Json& secret_update = nullptr);
// A code for a device of `role`, chosen by staff on the till.
Result<Json> create_pairing_code(WebSocketState& state, const std::string& role);
// A joining till waiting for staff on this till's screen ({stationId, name, address} or null),
// and staff's answer.
Result<Json> get_pairing_request(WebSocketState& state);
Result<Json> answer_pairing_request(WebSocketState& state, const std::string& station_id,
                                    bool allow);
// A new station key (behind the manager PIN): stations online receive their new secrets.
Result<Json> replace_station_key(WebSocketState& state);
Result<Json> pair_station_with_till(WebSocketState& state, const std::string& address,
                                    std::uint16_t port, const std::string& code,
                                    const std::string& name);
Result<Json> list_paired_stations(WebSocketState& state);
Result<Json> remove_paired_station(WebSocketState& state, const std::string& station_id);
// {running, serving, port, open, hubId, hubName, takingOver, counters}: what the console's health
// section and the till's link light show.
Result<Json> get_station_network_status(WebSocketState& state);
// On a till that holds the key: the ordered hub candidates [{stationId, name, address, port}].
Result<Json> set_hub_candidates(WebSocketState& state, const Json& candidates);
// A roster a station heard from its hub ({version, candidates, removed}); kept when newer.
Result<Json> save_hub_roster(WebSocketState& state, const Json& roster);
// The serving till steps down so that another candidate takes over.
Result<Json> hand_over_hub(WebSocketState& state);

// A page's sealed link to the hub (station_links.hpp): opened after the hub's welcome, then every
// frame sent sealed and every frame heard opened by the host.
Result<Json> open_station_link(WebSocketState& state, const std::string& nonce,
                               const std::string& client_nonce, const std::string& welcome);
Result<Json> seal_station_frames(WebSocketState& state, const std::string& link,
                                 const std::vector<std::string>& texts);
Result<Json> open_station_frames(WebSocketState& state, const std::string& link,
                                 const std::vector<std::string>& frames);
Result<Json> close_station_link(WebSocketState& state, const std::string& link);

}  // namespace qrn
