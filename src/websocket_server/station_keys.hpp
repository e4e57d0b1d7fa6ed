#pragma once

// The station network's cryptography, on libsodium: the restaurant's station key, each station's
// own secret derived from it, and the proofs a station and the hub give each other at every
// connection. Nothing here touches a file or a socket.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrn::stations {

inline constexpr std::size_t kKeyBytes = 32;
using Key = std::array<unsigned char, kKeyBytes>;

// What a paired station is, and so which messages it may send.
enum class Role { Till, Tablet, Kiosk, Kitchen, CustomerDisplay, Console };

std::string_view role_name(Role role);
// The name a station of this role is listed under when staff gave it none.
std::string_view role_title(Role role);
std::optional<Role> role_from_name(std::string_view name);
// The role a host takes on from its launch mode (any mode without a station of its own is the
// manager console).
Role role_for_mode(std::string_view mode);

// Aborts when libsodium cannot start (no source of randomness): nothing here is safe without it.
void ensure_sodium();

std::string to_hex(std::span<const unsigned char> bytes);
// Exactly 2 * kKeyBytes hexadecimal characters, either case.
std::optional<Key> key_from_hex(std::string_view hex);

Key random_key();
// 32 random bytes as 64 hexadecimal characters.
std::string random_nonce();

// A station's own secret, bound to its id, its role and the restaurant: the hub derives it again
// from the station key to check a proof, so a station never needs (and a removed one never keeps)
// the restaurant's key itself, and a secret proves one role only.
Key station_secret(const Key& restaurant_key, std::string_view station_id, Role role);
// The secret of stations paired before secrets named their role (bound to the id alone): still
// checked for a station the roster lists, which then receives its role-bound secret.
Key legacy_station_secret(const Key& restaurant_key, std::string_view station_id);
// What a host that holds the key itself (a till) proves with: a paired station cannot derive it
// from its own secret.
Key holder_secret(const Key& restaurant_key, std::string_view station_id, Role role);
// The key that seals a new secret (or key) for a station over its proven link: derived from the
// secret it proved with and both fresh nonces of that proof, so only that station can open it,
// whatever the link.
Key update_key(const Key& current_secret, std::string_view nonce, std::string_view client_nonce);
// The roster's seal: any host that holds the key checks that a key holder wrote it.
std::string roster_mac(const Key& restaurant_key, std::string_view roster_text);
bool roster_mac_matches(const Key& restaurant_key, std::string_view roster_text,
                        std::string_view hex);
// A public name of the key (16 hexadecimal characters): tells a station which restaurant a hub
// belongs to without saying anything about the key.
std::string restaurant_id(const Key& restaurant_key);

// Everything a proof is bound to: the hub's fresh nonce, the station's fresh nonce, and who the
// station says it is.
struct ProofInput {
    std::string restaurant_id;
    std::string nonce;
    std::string client_nonce;
    std::string station_id;
    std::string role;
};

enum class Side { Station, Hub };

// HMAC-SHA-256 over the input, as 64 hexadecimal characters.
std::string proof(const Key& secret, Side side, const ProofInput& input);
// Constant-time check of a proof in hexadecimal.
bool proof_matches(const Key& secret, Side side, const ProofInput& input, std::string_view hex);

}  // namespace qrn::stations
