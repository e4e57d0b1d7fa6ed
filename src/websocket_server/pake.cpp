/*
 * Derives a shared key from a short code on two sides and seals small texts under such a key. The
 * constructor turns code and context into the scalar w_ and hides a random element behind a mask
 * that depends on it. finish() strips the peer's mask, reaches the element both sides share, and
 * hashes the whole exchange into the session key and two tags. The tags stay withheld until
 * finish() has succeeded, while seal_text and open_text keep no state.
 */
#include "websocket_server/pake.hpp"

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace qrn::stations {

namespace {

using Point = std::array<unsigned char, 32>;

// Two fixed elements whose discrete logarithms nobody knows: hashed to the group from public text.
Point fixed_element(std::string_view label) {
    std::array<unsigned char, crypto_hash_sha512_BYTES> hash;
    crypto_hash_sha512(hash.data(), reinterpret_cast<const unsigned char*>(label.data()),
                       label.size());
    Point p;
    crypto_core_ristretto255_from_hash(p.data(), hash.data());
    return p;
}

const Point& element_m() {
    // Built on first use, which comes after the constructor's ensure_sodium(), and only once even
    // with several threads.
    static const Point m = fixed_element("qrn-pair-v1 element M");
    return m;
}
const Point& element_n() {
    static const Point n = fixed_element("qrn-pair-v1 element N");
    return n;
}

void hash_part(crypto_generichash_state& state, std::string_view part) {
    // Each part is preceded by its length, so no two different lists hash alike.
    const std::uint64_t size = part.size();
    unsigned char length[8];
    // Low byte first whatever the host's byte order, so both machines hash alike: "ab", "c" feeds
    // 2, ab, 1, c while "a", "bc" feeds 1, a, 2, bc.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (8 * i));
    crypto_generichash_update(&state, length, sizeof length);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                              part.size());
}

std::string_view view(const Point& p) {
    return {reinterpret_cast<const char*>(p.data()), p.size()};
}

// The transcript hash is the key and the label the message, so a tag sent in the open tells
// nothing about the session key.
Key keyed_hash(const std::array<unsigned char, 64>& key, std::string_view label) {
    Key out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(label.data()),
                       label.size(), key.data(), key.size());
    return out;
}

}  // namespace

// A code or context that differs by one byte still gives a working object; the mismatch shows only
// when the tags are compared.
PakeExchange::PakeExchange(Part part, std::string_view code, std::string_view context)
    : part_(part), context_(context) {
    ensure_sodium();
    std::array<unsigned char, 64> wide;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, wide.size());
    hash_part(state, "qrn-pair-v1 code");
    hash_part(state, context_);
    hash_part(state, code);
    crypto_generichash_final(&state, wide.data(), wide.size());
    // Reducing 512 bits modulo a group order near 2^252 leaves no measurable bias in the scalar.
    crypto_core_ristretto255_scalar_reduce(w_.data(), wide.data());
    sodium_memzero(wide.data(), wide.size());

    // message = secret * G + w * (M for the joiner, N for the hub)
    crypto_core_ristretto255_scalar_random(secret_.data());
    Point base_part, blind;
    crypto_scalarmult_ristretto255_base(base_part.data(), secret_.data());
    const Point& mask = part_ == Part::Joiner ? element_m() : element_n();
    // Fails only for a code whose scalar is zero (odds of 2^-252); the exchange then fails.
    broken_ = crypto_scalarmult_ristretto255(blind.data(), w_.data(), mask.data()) != 0;
    crypto_core_ristretto255_add(message_.data(), base_part.data(), blind.data());
}

PakeExchange::~PakeExchange() {
    sodium_memzero(w_.data(), w_.size());
    sodium_memzero(secret_.data(), secret_.size());
    sodium_memzero(session_key_.data(), session_key_.size());
}

std::string PakeExchange::message_hex() const { return to_hex(message_); }

Result<void> PakeExchange::finish(std::string_view peer_message_hex) {
    auto peer = key_from_hex(peer_message_hex);
    // broken_ is reported here because the constructor returns no result.
    if (broken_ || !peer || crypto_core_ristretto255_is_valid_point(peer->data()) != 1)
        return fail("not a valid exchange message");
    peer_ = *peer;
    // shared = secret * (peer - w * (the peer's mask))
    const Point& peer_mask = part_ == Part::Joiner ? element_n() : element_m();
    Point blind, unblinded, shared;
    if (crypto_scalarmult_ristretto255(blind.data(), w_.data(), peer_mask.data()) != 0)
        return fail("not a valid exchange message");
    crypto_core_ristretto255_sub(unblinded.data(), peer_.data(), blind.data());
    // Also refuses a peer message equal to its bare mask, which unblinds to the identity.
    if (crypto_scalarmult_ristretto255(shared.data(), secret_.data(), unblinded.data()) != 0)
        return fail("not a valid exchange message");

    // Ordered by role, not by own and peer, so both sides hash the same sequence.
    const Point& joiner = part_ == Part::Joiner ? message_ : peer_;
    const Point& hub = part_ == Part::Joiner ? peer_ : message_;
    std::array<unsigned char, 64> transcript;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, transcript.size());
    hash_part(state, "qrn-pair-v1 transcript");
    hash_part(state, context_);
    hash_part(state, view(joiner));
    hash_part(state, view(hub));
    hash_part(state, view(shared));
    hash_part(state, view(w_));
    crypto_generichash_final(&state, transcript.data(), transcript.size());
    sodium_memzero(shared.data(), shared.size());

    session_key_ = keyed_hash(transcript, "session key");
    joiner_tag_ = keyed_hash(transcript, "joiner confirms");
    hub_tag_ = keyed_hash(transcript, "hub confirms");
    sodium_memzero(transcript.data(), transcript.size());
    finished_ = true;
    return {};
}

std::string PakeExchange::own_confirmation_hex() const {
    if (!finished_) return {};
    return to_hex(part_ == Part::Joiner ? joiner_tag_ : hub_tag_);
}

bool PakeExchange::peer_confirmation_matches(std::string_view hex) const {
    if (!finished_) return false;
    auto given = key_from_hex(hex);
    // Expecting the other role's tag means that a side's own tag echoed back does not pass.
    const Key& expected = part_ == Part::Joiner ? hub_tag_ : joiner_tag_;
    return given && sodium_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

// The nonce is random per call because it must not repeat under one key. Five bytes of text make a
// 21-byte box, or 42 hex digits.
SealedText seal_text(const Key& key, std::string_view text) {
    ensure_sodium();
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce;
    randombytes_buf(nonce.data(), nonce.size());
    std::vector<unsigned char> box(text.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), nonce.data(), key.data());
    return {to_hex(nonce), to_hex(box)};
}

Result<std::string> open_text(const Key& key, const SealedText& sealed) {
    ensure_sodium();
    auto bytes = [](std::string_view hex, std::vector<unsigned char>& out) {
        out.resize(hex.size() / 2);
        std::size_t length = 0;
        const char* end = nullptr;
        // Given an end pointer, sodium_hex2bin stops at a bad digit without failing; the length
        // comparison catches that.
        return hex.size() % 2 == 0 &&
               sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &length,
                              &end) == 0 &&
               length == out.size();
    };
    std::vector<unsigned char> nonce, box;
    // The size checks come first because the subtraction below would wrap for a box under 16
    // bytes. Exactly 16 opens to an empty text.
    if (!bytes(sealed.nonce, nonce) || nonce.size() != crypto_secretbox_NONCEBYTES ||
        !bytes(sealed.box, box) || box.size() < crypto_secretbox_MACBYTES)
        return fail("the sealed answer is malformed");
    std::string text(box.size() - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), box.data(),
                                   box.size(), nonce.data(), key.data()) != 0)
        return fail("the sealed answer does not open with this session's key");
    return text;
}

}  // namespace qrn::stations
