#pragma once

// The protection of a proven link: once a station and the hub have proved their secrets to each
// other, every later frame in both directions is encrypted and authenticated
// (ChaCha20-Poly1305) with keys that only the two of them can derive: from the station's secret,
// both fresh nonces, who the station is, and the hub's welcome exactly as it was sent. Each
// direction has its own key and its own counter, so a frame cannot be read, changed, replayed,
// reordered, dropped from the middle or reflected back to its sender without the receiver
// noticing at the next frame.
//
// A sealed frame is a WebSocket text frame of base64 text:
//   version (1) | direction (1) | counter (8, little-endian) | ciphertext | tag (16)
// with the first ten bytes as associated data and the counter (and direction) as the nonce.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "websocket_server/station_keys.hpp"

namespace qrn::stations {

// What both sides hold once the proofs check out: bound to the station's secret and to everything
// the proofs covered. Wiped when it goes.
class LinkRoot {
  public:
    LinkRoot() = default;
    LinkRoot(const Key& secret, const ProofInput& input);
    LinkRoot(const LinkRoot& other) = default;
    LinkRoot& operator=(const LinkRoot& other) = default;
    ~LinkRoot();
    bool empty() const { return empty_; }
    const Key& bytes() const { return key_; }

  private:
    Key key_{};
    bool empty_ = true;
};

enum class LinkSide { Station, Hub };

// Why an incoming frame was refused; the link closes on any of them.
enum class LinkFault { NotSealed, OtherDirection, Replayed, OutOfOrder, FailedCheck };
std::string_view link_fault_text(LinkFault fault);

class LinkSeal {
  public:
    // `welcome`: the text of the hub's welcome frame, as sent and as received.
    LinkSeal(const LinkRoot& root, LinkSide side, std::string_view welcome);
    ~LinkSeal();
    LinkSeal(const LinkSeal&) = delete;
    LinkSeal& operator=(const LinkSeal&) = delete;
    LinkSeal(LinkSeal&& other) noexcept;
    LinkSeal& operator=(LinkSeal&&) = delete;

    // The base64 text of a sealed frame, and its length for a plain text of `plain_size` bytes.
    std::string seal(std::string_view plain);
    static std::size_t sealed_size(std::size_t plain_size);
    // The longest plain text a sealed text of `sealed_size` bytes can hold (0 when too short).
    static std::size_t plain_size(std::size_t sealed_size);
    // Seals into `out` from `offset` on (out is resized to offset + sealed_size), so a frame
    // header can stand before it without a copy.
    void seal_into(std::string_view plain, std::string& out, std::size_t offset);

    // The plain text of the next frame from the other side; any fault ends the link's use: every
    // later frame is refused too.
    std::expected<std::string, LinkFault> open(std::string_view sealed);
    bool broken() const { return broken_; }

    std::uint64_t sent() const { return send_counter_; }
    std::uint64_t received() const { return receive_counter_; }

  private:
    Key send_key_{}, receive_key_{};
    unsigned char send_direction_ = 0, receive_direction_ = 0;
    std::uint64_t send_counter_ = 0, receive_counter_ = 0;
    bool broken_ = false;
    std::vector<unsigned char> scratch_;
};

// A server's text frame (header and payload) of `payload_size` bytes: its header alone.
std::size_t text_frame_header_size(std::size_t payload_size);
void write_text_frame_header(std::size_t payload_size, char* out);

}  // namespace qrn::stations
