#pragma once

// Serial ports opened with chosen line settings, read a byte at a time with the port's own
// time-out. Opened through termios: the serial-port library refuses pseudo-terminals (virtual
// ports, test pairs) because it asks them for modem lines they do not have.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"

struct termios;

namespace qrn {

struct SerialConfig {
    std::string port;  // the system's name for it; also the registry key
    std::uint32_t baud_rate = 9600;
    std::optional<std::uint8_t> data_bits;    // 5, 6 or 7; anything else is 8
    std::optional<std::uint8_t> stop_bits;    // 2; anything else is 1
    std::optional<std::string> parity;        // "even" or "odd"; anything else is none
    std::optional<std::string> flow_control;  // "software" or "hardware"; anything else is none
    std::optional<std::uint64_t> timeout_ms;  // each read and write; 1000 when absent

    std::chrono::milliseconds timeout() const {
        return std::chrono::milliseconds(
            std::min<std::uint64_t>(timeout_ms.value_or(1000), std::uint64_t{INT32_MAX}));
    }
    Json to_json() const;
    // An object with these field names, or an array of the seven values in this order.
    static Result<SerialConfig> from_json(const Json& j);
};

// Raw mode with the config's character size, stop bits, parity, flow control and speed; false
// when the speed has no classic setting and must be set with set_any_baud_rate once applied.
bool apply_line_settings(const SerialConfig& config, ::termios& t);

// Waits until the output queue of `fd` is empty, at most `limit`; the error is "Operation timed
// out" or the system's.
Result<void> drain_output(int fd, std::chrono::milliseconds limit);

class SerialPort {
  public:
    // The error is the system's text.
    static Result<SerialPort> open(const SerialConfig& config);
    SerialPort(SerialPort&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_) {}
    SerialPort& operator=(SerialPort&& other) noexcept;
    ~SerialPort();

    // Every byte, each wait bounded by the port's time-out.
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    // Waits until everything written has left, at most the port's time-out.
    Result<void> flush();

    struct ReadByte {
        std::optional<std::uint8_t> byte;  // nothing: the port's time-out passed
    };
    Result<ReadByte> read_byte();
    // One read of whatever has arrived, at most `max` bytes; empty when the time-out passed first.
    Result<std::vector<std::uint8_t>> read_some(std::size_t max);

    int fd() const { return fd_; }

  private:
    SerialPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
    int fd_ = -1;
    std::chrono::milliseconds timeout_;
};

}  // namespace qrn
