/*
 * Seals text messages into encrypted, authenticated base64 frames, opens them again, and writes
 * WebSocket text frame headers. LinkRoot derives a root key from the shared secret and the
 * handshake's fields; LinkSeal combines it with the welcome text and derives one key per
 * direction. Every frame carries its direction and a counter, which also form the nonce. Frames
 * therefore have to be opened in the order they were sealed, and after one refusal a seal opens
 * nothing more.
 */
#include "websocket_server/link_seal.hpp"

#include <sodium.h>

#include <cstring>

namespace qrn::stations {

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kHeaderBytes = 10;  // version, direction, counter
constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kOverhead = kHeaderBytes + kTagBytes;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;
constexpr char kContext[crypto_kdf_CONTEXTBYTES + 1] = "QRN-link";
constexpr unsigned char kStationToHub = 1, kHubToStation = 2;

// Keys and nonces are passed to libsodium as bare pointers, so a size mismatch would read or write
// out of bounds. These checks stop the build instead.
static_assert(crypto_kdf_KEYBYTES == kKeyBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

// The length goes first, in four bytes, lowest first, so that field borders count: "ab" then "c"
// gives other bytes than "a" then "bc".
void append_field(std::string& out, std::string_view field) {
    const auto size = static_cast<std::uint32_t>(field.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
    out.append(field);
}

// Writes the lowest byte first whatever the host's byte order, so both ends agree: 258 becomes 02
// 01 and six zero bytes.
void put_counter(unsigned char* at, std::uint64_t counter) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(counter >> (8 * i));
}

std::uint64_t get_counter(const unsigned char* at) {
    std::uint64_t counter = 0;
    for (int i = 0; i < 8; ++i) counter |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return counter;
}

// Base64 (standard alphabet, padded) by table: what is encoded is ciphertext, public anyway, so
// it needs none of the constant-time care (and cost) of libsodium's encoder, which took longer
// than the encryption itself on every frame of the fan-out.
void to_base64(const unsigned char* in, std::size_t size, char* out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        // Packs three bytes into 24 bits and reads them as four 6-bit indexes: "Man" gives 19, 22,
        // 5, 46, which is "TWFu".
        const unsigned v = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[v >> 12 & 63];
        out[2] = kAlphabet[v >> 6 & 63];
        out[3] = kAlphabet[v & 63];
    }
    if (size - i == 0) return;
    // One or two bytes are left, with the missing ones taken as zero and marked by padding: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    const unsigned v = unsigned{in[i]} << 16 | (size - i == 2 ? unsigned{in[i + 1]} << 8 : 0u);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[v >> 12 & 63];
    out[2] = size - i == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out[3] = '=';
}

// The nonce of a frame: its counter and direction (each direction has its own key besides).
void make_nonce(unsigned char nonce[12], unsigned char direction, std::uint64_t counter) {
    // Bytes 9 to 11 stay zero. A nonce must not repeat under one key, which holds as long as the
    // counter only goes up.
    std::memset(nonce, 0, 12);
    put_counter(nonce, counter);
    nonce[8] = direction;
}

}  // namespace

// Hashes the handshake's fields with the secret as the hash key. Both ends have to append the same
// fields in the same order, or their roots differ and no frame opens.
LinkRoot::LinkRoot(const Key& secret, const ProofInput& input) : empty_(false) {
    ensure_sodium();
    std::string transcript = "quorvane station link v1";
    append_field(transcript, input.restaurant_id);
    append_field(transcript, input.nonce);
    append_field(transcript, input.client_nonce);
    append_field(transcript, input.station_id);
    append_field(transcript, input.role);
    crypto_generichash(key_.data(), key_.size(),
                       reinterpret_cast<const unsigned char*>(transcript.data()),
                       transcript.size(), secret.data(), secret.size());
}

// sodium_memzero is used because a compiler may drop an ordinary memset on memory that is about to
// go away.
LinkRoot::~LinkRoot() { sodium_memzero(key_.data(), key_.size()); }

std::string_view link_fault_text(LinkFault fault) {
    switch (fault) {
        case LinkFault::NotSealed:
            return "a frame that is not sealed";
        case LinkFault::OtherDirection:
            return "a frame sealed for the other direction";
        case LinkFault::Replayed:
            return "a replayed frame";
        case LinkFault::OutOfOrder:
            return "a frame out of order";
        case LinkFault::FailedCheck:
            return "a frame that fails its check";
    }
    // Reached only for a value outside the enumerators.
    return "a frame that fails its check";
}

LinkSeal::LinkSeal(const LinkRoot& root, LinkSide side, std::string_view welcome) {
    ensure_sodium();
    Key session{};
    // The welcome is hashed exactly as it was sent, so a single byte that differs between the ends
    // gives different keys, and the first frame fails its check.
    crypto_generichash(session.data(), session.size(),
                       reinterpret_cast<const unsigned char*>(welcome.data()), welcome.size(),
                       root.bytes().data(), root.bytes().size());
    Key to_hub{}, to_station{};
    crypto_kdf_derive_from_key(to_hub.data(), to_hub.size(), kStationToHub, kContext,
                               session.data());
    crypto_kdf_derive_from_key(to_station.data(), to_station.size(), kHubToStation, kContext,
                               session.data());
    // The two sides take the keys crosswise: what the station sends with is what the hub receives
    // with.
    const bool station = side == LinkSide::Station;
    send_key_ = station ? to_hub : to_station;
    receive_key_ = station ? to_station : to_hub;
    send_direction_ = station ? kStationToHub : kHubToStation;
    receive_direction_ = station ? kHubToStation : kStationToHub;
    sodium_memzero(session.data(), session.size());
    sodium_memzero(to_hub.data(), to_hub.size());
    sodium_memzero(to_station.data(), to_station.size());
}

// Two live copies would seal different frames under the same counter and key. The source therefore
// loses its keys and is marked broken, so open refuses on it.
LinkSeal::LinkSeal(LinkSeal&& other) noexcept
    : send_key_(other.send_key_),
      receive_key_(other.receive_key_),
      send_direction_(other.send_direction_),
      receive_direction_(other.receive_direction_),
      send_counter_(other.send_counter_),
      receive_counter_(other.receive_counter_),
      broken_(other.broken_) {
    sodium_memzero(other.send_key_.data(), other.send_key_.size());
    sodium_memzero(other.receive_key_.data(), other.receive_key_.size());
    other.broken_ = true;
}

LinkSeal::~LinkSeal() {
    sodium_memzero(send_key_.data(), send_key_.size());
    sodium_memzero(receive_key_.data(), receive_key_.size());
}

// Rounds up to whole groups of three bytes: 10 plain bytes make 36 raw and 48 characters, 11 make
// 37 raw and 52 characters.
std::size_t LinkSeal::sealed_size(std::size_t plain_size) {
    return 4 * ((plain_size + kOverhead + 2) / 3);
}

// An upper bound, because padding is not taken off: 52 characters give 13, though 11 bytes may
// have been sealed. Input too short for the overhead gives 0.
std::size_t LinkSeal::plain_size(std::size_t sealed_size) {
    const std::size_t raw = sealed_size / 4 * 3;
    return raw > kOverhead ? raw - kOverhead : 0;
}

// Writes the frame into `out` from `offset` on and leaves the bytes before it alone, so a caller
// can keep room there for a header.
void LinkSeal::seal_into(std::string_view plain, std::string& out, std::size_t offset) {
    scratch_.resize(kHeaderBytes + plain.size() + kTagBytes);
    unsigned char* raw = scratch_.data();
    raw[0] = kVersion;
    raw[1] = send_direction_;
    put_counter(raw + 2, send_counter_);
    unsigned char nonce[12];
    make_nonce(nonce, send_direction_, send_counter_);
    // Moves on with every frame, so no two frames from this seal share a nonce.
    ++send_counter_;
    unsigned long long written = 0;
    // The ten header bytes go in as associated data: readable by anyone, but a change to them
    // makes the check fail.
    crypto_aead_chacha20poly1305_ietf_encrypt(
        raw + kHeaderBytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), raw, kHeaderBytes, nullptr, nonce, send_key_.data());
    out.resize(offset + sealed_size(plain.size()));
    to_base64(raw, scratch_.size(), out.data() + offset);
}

std::string LinkSeal::seal(std::string_view plain) {
    std::string out;
    seal_into(plain, out, 0);
    return out;
}

std::expected<std::string, LinkFault> LinkSeal::open(std::string_view sealed) {
    auto refuse = [this](LinkFault fault) -> std::expected<std::string, LinkFault> {
        broken_ = true;
        return std::unexpected(fault);
    };
    // Once a frame has been refused, later ones are refused too, even if they are intact.
    if (broken_) return refuse(LinkFault::FailedCheck);
    scratch_.resize(sealed.size() / 4 * 3 + 3);
    std::size_t size = 0;
    // The size test comes before the first byte is read, and also keeps the later subtractions
    // from wrapping below zero.
    if (sealed.size() % 4 != 0 ||
        sodium_base642bin(scratch_.data(), scratch_.size(), sealed.data(), sealed.size(), nullptr,
                          &size, nullptr, kBase64) != 0 ||
        size < kOverhead || scratch_[0] != kVersion)
        return refuse(LinkFault::NotSealed);
    const unsigned char* raw = scratch_.data();
    // Direction and counter are compared before the decryption only to name the fault. They are
    // covered by the check below, so an altered header does not pass.
    if (raw[1] != receive_direction_) return refuse(LinkFault::OtherDirection);
    const std::uint64_t counter = get_counter(raw + 2);
    // With 5 expected, a frame numbered 4 is a replay and 6 means that one is missing; only 5 goes
    // on.
    if (counter < receive_counter_) return refuse(LinkFault::Replayed);
    if (counter > receive_counter_) return refuse(LinkFault::OutOfOrder);
    unsigned char nonce[12];
    make_nonce(nonce, receive_direction_, counter);
    // A frame of exactly 26 bytes is valid and opens to an empty string.
    std::string plain(size - kOverhead, '\0');
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
            raw + kHeaderBytes, size - kHeaderBytes, raw, kHeaderBytes, nonce,
            receive_key_.data()) != 0)
        return refuse(LinkFault::FailedCheck);
    // Advances only after the check has passed, so it counts frames that really opened.
    ++receive_counter_;
    return plain;
}

// The steps follow the WebSocket length encoding: 125 bytes need 2, 126 to 65535 need 4, and 65536
// or more need 10.
std::size_t text_frame_header_size(std::size_t payload_size) {
    return payload_size < 126 ? 2 : payload_size <= 0xffff ? 4 : 10;
}

// `out` must have room for the bytes text_frame_header_size gives for the same size. The mask bit
// stays clear, as in frames from a server. A payload of 300 bytes gives 81 7E 01 2C.
void write_text_frame_header(std::size_t payload_size, char* out) {
    out[0] = static_cast<char>(0x81);  // FIN, text
    if (payload_size < 126) {
        out[1] = static_cast<char>(payload_size);
    } else if (payload_size <= 0xffff) {
        out[1] = static_cast<char>(126);
        out[2] = static_cast<char>((payload_size >> 8) & 0xff);
        out[3] = static_cast<char>(payload_size & 0xff);
    } else {
        out[1] = static_cast<char>(127);
        // The length goes highest byte first, the reverse of the counter in a sealed frame.
        for (int i = 0; i < 8; ++i)
            out[2 + i] = static_cast<char>((static_cast<std::uint64_t>(payload_size) >>
                                            (56 - 8 * i)) & 0xff);
    }
}

}  // namespace qrn::stations
