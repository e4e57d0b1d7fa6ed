#pragma once

// Password-authenticated key exchange (SPAKE2 over ristretto255, from libsodium's group
// operations) for pairing: the till and the joining station both know a short code and end with
// a shared session key and two confirmation tags. Someone who watches the exchange learns
// nothing about the code or the key; someone who takes part without the code gets one guess per
// exchange and learns only that it was wrong. libsodium has the group but no SPAKE2 itself, so
// this short composition of its primitives is ours.

#include <array>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "websocket_server/station_keys.hpp"

namespace qrn::stations {

class PakeExchange {
  public:
    enum class Part { Joiner, Hub };

    // `context` binds what both sides agree on besides the code (who joins, in which role).
    PakeExchange(Part part, std::string_view code, std::string_view context);
    ~PakeExchange();
    PakeExchange(const PakeExchange&) = delete;
    PakeExchange& operator=(const PakeExchange&) = delete;

    // This side's message, to send to the other side.
    std::string message_hex() const;
    // Takes the other side's message; fails on anything that is not a valid group element.
    Result<void> finish(std::string_view peer_message_hex);

    // After finish: the tag this side sends, and the check of the tag the other side sent.
    std::string own_confirmation_hex() const;
    bool peer_confirmation_matches(std::string_view hex) const;
    const Key& session_key() const { return session_key_; }

  private:
    static constexpr std::size_t kPoint = 32;
    using Point = std::array<unsigned char, kPoint>;

    Part part_;
    std::string context_;
    Point w_{};       // the code as a scalar
    Point secret_{};  // this side's random scalar
    Point message_{};
    Point peer_{};
    Key session_key_{};
    Key joiner_tag_{};
    Key hub_tag_{};
    bool finished_ = false;
    bool broken_ = false;
};

// Authenticated encryption of a small text under a session key (XSalsa20-Poly1305): the nonce
// and the box, each in hexadecimal.
struct SealedText {
    std::string nonce;
    std::string box;
};
SealedText seal_text(const Key& key, std::string_view text);
Result<std::string> open_text(const Key& key, const SealedText& sealed);

}  // namespace qrn::stations
