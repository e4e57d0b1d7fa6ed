/*
 * Carries out single commands against ports and devices kept open in the caller's registries, and
 * answers each with a JSON value or an error text. A serial port must be opened by name before it
 * can be sent to, read or closed, while a USB device is opened by its first send and found again
 * under its vendor and product key. Serial reads gather bytes until a line end, a pause, a size
 * limit or the time limit.
 */
#include "hardware/raw_io.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/text.hpp"

namespace qrn {

namespace {

constexpr std::size_t kReplyLimit = 1024;
constexpr std::size_t kUsbReportSize = 64;

SerialPort* find_port(SerialPorts& ports, const std::string& name) {
    auto it = ports.ports.find(name);
    return it == ports.ports.end() ? nullptr : &it->second;
}

std::string not_open(const std::string& name) { return "Serial port " + name + " not open"; }

}  // namespace

std::string usb_device_key(std::uint16_t vendor_id, std::uint16_t product_id) {
    // Four digits, a colon, four digits and the closing zero fill exactly 10 chars.
    char key[10];
    std::snprintf(key, sizeof key, "%04X:%04X", vendor_id, product_id);
    return key;
}

Result<Json> open_serial_port(SerialPorts& ports, const SerialConfig& config) {
    // Opened before the lock is taken, so a slow port holds up no other command, and a failed open
    // leaves the registered port in place.
    auto port = SerialPort::open(config);
    if (!port) return fail("Failed to open serial port " + config.port + ": " + port.error());
    std::lock_guard lock(ports.lock);
    // A port already registered under the name is closed as it is replaced.
    ports.ports.insert_or_assign(config.port, std::move(*port));
    return Json("Serial port " + config.port + " opened successfully");
}

Result<Json> send_serial_command(SerialPorts& ports, const std::string& port_name,
                                 const std::string& command) {
    std::lock_guard lock(ports.lock);
    SerialPort* port = find_port(ports, port_name);
    if (port == nullptr) return fail(not_open(port_name));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    if (auto w = port->write_all(bytes); !w)
        return fail("Failed to write to serial port: " + w.error());
    // Success is reported only once the output queue has drained, not when the bytes were merely
    // queued.
    if (auto f = port->flush(); !f) return fail("Failed to flush serial port: " + f.error());
    return Json("Command sent: " + command);
}

Result<Json> read_serial_response(SerialPorts& ports, const std::string& port_name,
                                  std::optional<std::uint64_t> timeout_ms) {
    std::lock_guard lock(ports.lock);
    SerialPort* port = find_port(ports, port_name);
    if (port == nullptr) return fail(not_open(port_name));
    const auto start = std::chrono::steady_clock::now();
    // A limit beyond what the clock can count is no limit.
    const auto limit = std::chrono::milliseconds(
        std::min<std::uint64_t>(timeout_ms.value_or(5000), std::uint64_t{INT64_MAX} / 1'000'000));
    std::string reply;
    for (;;) {
        // The limit is checked between bytes, and each read_byte may wait for the port's own
        // time-out: with 5000 ms here and 1000 ms there, a wait begun at 4900 ms can last until
        // 5900.
        if (std::chrono::steady_clock::now() - start > limit) return fail("Read timeout");
        auto read = port->read_byte();
        if (!read) return fail("Failed to read from serial port: " + read.error());
        // Silence after some bytes ends the reply; silence before the first is an error.
        if (!read->byte) {
            if (reply.empty()) return fail("Read timeout - no data received");
            break;
        }
        reply += static_cast<char>(*read->byte);
        // The line end stays in the reply. The size is tested after appending, so a reply without
        // one stops at 1025 bytes.
        if (*read->byte == '\n' || *read->byte == '\r' || reply.size() > kReplyLimit) break;
    }
    // JSON text must be UTF-8, so other bytes are refused rather than passed on.
    if (!is_valid_utf8(reply)) return fail("Failed to decode response: invalid utf-8 sequence");
    return Json(reply);
}

Result<Json> close_serial_port(SerialPorts& ports, const std::string& port_name) {
    std::lock_guard lock(ports.lock);
    if (ports.ports.erase(port_name) == 0) return fail(not_open(port_name));
    return Json("Serial port " + port_name + " closed");
}

Result<Json> send_usb_command(UsbDevices& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                              const std::vector<std::uint8_t>& command) {
    // The list itself is not used; the call only shows whether the HID backend works.
    if (auto listed = usb.hid->enumerate(); !listed)
        return fail("Failed to initialize HID API: " + listed.error());
    const auto key = usb_device_key(vendor_id, product_id);
    std::lock_guard lock(usb.lock);
    auto it = usb.devices.find(key);
    if (it == usb.devices.end()) {
        auto device = usb.hid->open(vendor_id, product_id);
        if (!device) return fail("Failed to open USB device " + key + ": " + device.error());
        it = usb.devices.emplace(key, std::move(*device)).first;
    }
    if (auto w = it->second->write(command); !w)
        return fail("Failed to write to USB device: " + w.error());
    return Json("Command sent to USB device " + key);
}

Result<Json> read_usb_response(UsbDevices& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                               std::optional<std::uint32_t> timeout_ms) {
    const auto key = usb_device_key(vendor_id, product_id);
    std::lock_guard lock(usb.lock);
    auto it = usb.devices.find(key);
    if (it == usb.devices.end()) return fail("USB device " + key + " not open");
    // hidapi counts milliseconds in an int; a longer wait is capped rather than wrapped negative.
    auto timeout = std::min<std::uint32_t>(timeout_ms.value_or(5000), INT32_MAX);
    auto read = it->second->read(kUsbReportSize, std::chrono::milliseconds(timeout));
    if (!read) return fail("Failed to read from USB device: " + read.error());
    // A time-out arrives as an empty report and is answered as no bytes, not as an error.
    return bytes_to_json(*read);
}

}  // namespace qrn
