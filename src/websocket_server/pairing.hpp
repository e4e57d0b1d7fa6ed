#pragma once

// Pairing on the wire. A joining station connects to the till's station network on the path
// "/pair" and the two run the code-authenticated exchange there:
//
//   station -> till   {"type":"pair_hello", station_id, name, role, message}
//   till -> station   {"type":"pair_reply", message, confirm}      (or "pair_refused", reason)
//   station -> till   {"type":"pair_confirm", confirm}
//   till -> station   {"type":"pair_wait"}     (a joining till: until staff allow it on the till)
//   till -> station   {"type":"pair_done", nonce, box}             (or "pair_refused", reason)
//
// Staff choose on the till what the new device is before the code shows; a device that asks for
// another role is refused.
//
// The box holds the station's own secret, sealed with the exchange's session key, so it never
// crosses the LAN in clear and only a station that knew the code can open it.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn {

class StationTrust;

inline constexpr std::string_view kPairingPath = "/pair";

// What both sides bind into the exchange besides the code.
std::string pairing_context(std::string_view station_id, std::string_view role,
                            std::string_view name);

// The text of the pairing QR code: "QRN-PAIR:<address>:<port>:<code>" (a 2D scanner types it
// into the joining station's code field).
std::string pairing_qr_text(const std::string& address, std::uint16_t port,
                            const std::string& code);
// The QR code of `text` as {size, rows}: one string of '1' (dark) and '0' per row.
Json qr_matrix(const std::string& text);

// The joining side: runs the exchange with the till at address:port and keeps the credential.
// Answers {stationId, role, name, restaurantId}.
Result<Json> pair_with_till(StationTrust& trust, const std::string& address, std::uint16_t port,
                            const std::string& code, const std::string& name);

}  // namespace qrn
