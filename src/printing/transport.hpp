#pragma once

// The byte transports of the printers: a direct write to a port's device file, and raw TCP to a
// network printer.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "printing/receipt.hpp"

namespace qrn {

// "\\.\" + port when the port starts with "USB" (case-sensitive; the device namespace of the
// USB printer class), else the port itself ("COM3", "LPT1").
std::string device_path_for(std::string_view port);

// Opens an existing device for writing: nothing is ever created, and an ordinary file that
// happens to carry a port's name is refused rather than overwritten. The error is the system's
// reason.
class DeviceWriter {
  public:
    static Result<DeviceWriter> open(const std::string& path);
    DeviceWriter(DeviceWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DeviceWriter& operator=(DeviceWriter&&) = delete;
    ~DeviceWriter();

    // Writes every byte, continuing partial writes and retrying interrupted ones.
    Result<void> write_all(const std::uint8_t* data, std::size_t size);
    Result<void> write_all(const Bytes& bytes) { return write_all(bytes.data(), bytes.size()); }

  private:
    explicit DeviceWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Where a network print goes: "host:port" splits at the first ":" when the rest is a port
// number; otherwise the whole text is the host and the port is 9100.
struct NetworkTarget {
    std::string host;
    std::uint16_t port = 9100;
    std::string address() const { return host + ":" + std::to_string(port); }
};
NetworkTarget split_network_target(std::string_view port_text);

struct TcpLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds send{5000};
};

// Connects to the printer, writes every byte and closes; nothing is read back. Errors:
// "Invalid printer address <a>: <reason>", "Ethernet printer connect failed (<a>): <reason>",
// "Ethernet printer write failed: <reason>".
Result<void> send_to_network_printer(const NetworkTarget& target, const Bytes& bytes,
                                     const TcpLimits& limits = {});

// Parses like an unsigned 8- or 16-bit number: an optional "+", then decimal digits (leading
// zeros allowed).
bool parse_unsigned(std::string_view text, unsigned max, unsigned& value);

}  // namespace qrn
