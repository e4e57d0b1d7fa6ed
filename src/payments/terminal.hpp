#pragma once

// Card payments on a terminal attached to the till: the terminal is one of the scanned devices,
// named by its USB IDs, and is asked for the amount over a serial line (a short text request)
// or as a USB HID device (a six-byte report). One request, one reply, nothing kept.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "driver_manager/device_info.hpp"
#include "hardware/hid.hpp"

namespace qrn::payments {

struct PaymentResult {
    bool success = false;
    std::optional<std::string> transaction_id;  // set on approval
    std::optional<std::string> error;           // the reason on decline
    std::string method = "terminal";
    std::string terminal;  // "<vendor_name> <product_name>"
    double amount = 0;
    std::string timestamp;  // when the result was built

    Json to_json() const;
};

// What a payment reaches the machine through. The host passes the device scan, the road's serial
// lines for a terminal and hidapi; tests pass a fixed device list, a pty and a fake.
struct TerminalAccess {
    std::function<std::vector<DeviceInfo>()> scan_devices;
    // The serial lines the terminal with these IDs may answer on, best first: its own tty where
    // the system tells (Linux), the machine's ports in their order where it cannot (Windows).
    std::function<Result<std::vector<std::string>>(const std::string& vendor_id,
                                                   const std::string& product_id)>
        terminal_ports;
    std::shared_ptr<HidBackend> hid;
    std::chrono::milliseconds reply_timeout{30'000};  // also the serial write time-out
};

Result<PaymentResult> process_terminal_payment(const TerminalAccess& access,
                                               std::string_view terminal_id, double amount,
                                               std::string_view order_id);

// "AMOUNT:12.50\n" for Verifone, "PAY;12.50\n" for Ingenico, "AMOUNT 12.50\n" for the others.
std::string serial_payment_request(std::string_view vendor_name, double amount);

// 01, the amount in cents (big-endian, held to 0..4294967295), 00.
std::array<std::uint8_t, 6> usb_payment_request(double amount);

// A serial reply read as the terminal meant it.
enum class TerminalReply { Approved, Declined, Unknown };
TerminalReply classify_terminal_reply(std::string_view trimmed_reply);

// "Invalid vendor ID" and friends: the ID with every "0x"/"0X" removed, read as 16-bit hex.
std::optional<std::uint16_t> parse_usb_id(std::string_view id);

}  // namespace qrn::payments
