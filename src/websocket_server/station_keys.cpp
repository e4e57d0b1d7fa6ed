/*
 * Derives secrets, proofs and seals from a 32-byte key with HMAC-SHA-256, and turns keys and MACs
 * into hexadecimal and back. `hmac` is the shared core: callers pass a context label first, then
 * the values the result is bound to. A secret from `station_secret`, `legacy_station_secret` or
 * `holder_secret` in turn keys `proof` and `proof_matches`, which build the same text on both
 * sides. Apart from the one-time start of libsodium nothing is kept between calls, so equal input
 * gives equal output, save for the random functions.
 */
#include "websocket_server/station_keys.hpp"

#include <sodium.h>

#include <cstdlib>

namespace qrn::stations {

namespace {

// Each use of a key starts its text with a label of its own, so a MAC made for one purpose does
// not pass for another under the same key. The labels are part of what is derived: changing one
// changes secrets or ids that stations already hold.
constexpr std::string_view kSecretContext = "qrn-station-secret-v1\n";
constexpr std::string_view kRestaurantContext = "qrn-restaurant-id-v1";
constexpr std::string_view kProofContext = "qrn-station-proof-v1\n";
constexpr std::string_view kRoleSecretContext = "qrn-station-secret-v2\n";
constexpr std::string_view kHolderContext = "qrn-key-holder-v1\n";
constexpr std::string_view kUpdateContext = "qrn-secret-update-v1\n";
constexpr std::string_view kRosterContext = "qrn-roster-v1\n";

struct RoleName {
    Role role;
    std::string_view name;
    std::string_view title;
};
// The short names are hashed into secrets by `station_secret` and `holder_secret`, so renaming one
// would make the proofs of that role's stations fail.
constexpr RoleName kRoles[] = {
    {Role::Till, "till", "Till"},
    {Role::Tablet, "tablet", "Tablet"},
    {Role::Kiosk, "kiosk", "Kiosk"},
    {Role::Kitchen, "kitchen", "Kitchen"},
    {Role::CustomerDisplay, "customer_display", "Customer display"},
    {Role::Console, "console", "Manager console"},
};

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

// The parts are run together with nothing between them: {"ab", "c"} and {"a", "bc"} give the same
// MAC. Callers therefore put a newline between values.
Mac hmac(const Key& key, std::initializer_list<std::string_view> parts) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (auto part : parts)
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                      part.size());
    Mac out;
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

// The side is part of the text, so a station's proof sent back as it came does not pass as the
// hub's.
Mac proof_mac(const Key& secret, Side side, const ProofInput& in) {
    return hmac(secret,
                {kProofContext, side == Side::Hub ? "hub\n" : "station\n", in.restaurant_id, "\n",
                 in.nonce, "\n", in.client_nonce, "\n", in.station_id, "\n", in.role});
}

}  // namespace

std::string_view role_name(Role role) {
    for (const auto& entry : kRoles)
        if (entry.role == role) return entry.name;
    return "console";
}

std::string_view role_title(Role role) {
    for (const auto& entry : kRoles)
        if (entry.role == role) return entry.title;
    return "Manager console";
}

std::optional<Role> role_from_name(std::string_view name) {
    for (const auto& entry : kRoles)
        if (entry.name == name) return entry.role;
    return std::nullopt;
}

Role role_for_mode(std::string_view mode) {
    if (mode == "pos") return Role::Till;
    if (mode == "tablet") return Role::Tablet;
    if (mode == "kiosk") return Role::Kiosk;
    if (mode == "kitchen") return Role::Kitchen;
    if (mode == "customer") return Role::CustomerDisplay;
    return Role::Console;
}

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

std::string to_hex(std::span<const unsigned char> bytes) {
    // sodium_bin2hex also writes a closing zero byte: 32 bytes need room for 65 characters, and
    // the last is dropped again.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

std::optional<Key> key_from_hex(std::string_view hex) {
    if (hex.size() != kKeyBytes * 2) return std::nullopt;
    Key key;
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, decoding stops quietly at the first character that is not
    // hexadecimal: 62 digits and "zz" decode to 31 bytes, which the length check refuses.
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) !=
            0 ||
        length != key.size() || end != hex.data() + hex.size())
        return std::nullopt;
    return key;
}

Key random_key() {
    ensure_sodium();
    Key key;
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string random_nonce() { return to_hex(random_key()); }

Key station_secret(const Key& restaurant_key, std::string_view station_id, Role role) {
    ensure_sodium();
    // The id is worked out from this key, not from the name a till keeps after its key was
    // replaced.
    const auto restaurant = restaurant_id(restaurant_key);
    return hmac(restaurant_key,
                {kRoleSecretContext, restaurant, "\n", station_id, "\n", role_name(role)});
}

Key legacy_station_secret(const Key& restaurant_key, std::string_view station_id) {
    ensure_sodium();
    return hmac(restaurant_key, {kSecretContext, station_id});
}

Key holder_secret(const Key& restaurant_key, std::string_view station_id, Role role) {
    ensure_sodium();
    return hmac(restaurant_key, {kHolderContext, station_id, "\n", role_name(role)});
}

Key update_key(const Key& current_secret, std::string_view nonce, std::string_view client_nonce) {
    ensure_sodium();
    return hmac(current_secret, {kUpdateContext, nonce, "\n", client_nonce});
}

std::string roster_mac(const Key& restaurant_key, std::string_view roster_text) {
    ensure_sodium();
    return to_hex(hmac(restaurant_key, {kRosterContext, roster_text}));
}

bool roster_mac_matches(const Key& restaurant_key, std::string_view roster_text,
                        std::string_view hex) {
    auto expected = roster_mac(restaurant_key, roster_text);
    // The lengths are compared first because sodium_memcmp reads the same number of bytes from
    // both. The text itself is compared, so upper-case digits do not match.
    return hex.size() == expected.size() &&
           sodium_memcmp(hex.data(), expected.data(), expected.size()) == 0;
}

std::string restaurant_id(const Key& restaurant_key) {
    ensure_sodium();
    auto mac = hmac(restaurant_key, {kRestaurantContext});
    return to_hex(std::span(mac).first(8));
}

std::string proof(const Key& secret, Side side, const ProofInput& input) {
    ensure_sodium();
    return to_hex(proof_mac(secret, side, input));
}

bool proof_matches(const Key& secret, Side side, const ProofInput& input, std::string_view hex) {
    ensure_sodium();
    Mac given;
    std::size_t length = 0;
    const char* end = nullptr;
    if (hex.size() != given.size() * 2 ||
        sodium_hex2bin(given.data(), given.size(), hex.data(), hex.size(), nullptr, &length,
                       &end) != 0 ||
        length != given.size())
        return false;
    auto expected = proof_mac(secret, side, input);
    return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace qrn::stations
