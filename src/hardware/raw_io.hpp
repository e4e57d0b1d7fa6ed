#pragma once

// Raw serial and USB HID exchanges driven by the page. Opened ports and devices stay in two
// process-wide registries between calls; each registry's lock is held for a whole command, so
// one exchange on a port is never interleaved with another.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "hardware/hid.hpp"
#include "hardware/serial_port.hpp"

namespace qrn {

struct SerialPorts {
    std::mutex lock;
    std::map<std::string, SerialPort> ports;  // by the name the caller spelled
};

struct UsbDevices {
    explicit UsbDevices(std::shared_ptr<HidBackend> backend) : hid(std::move(backend)) {}
    std::shared_ptr<HidBackend> hid;
    std::mutex lock;
    std::map<std::string, std::unique_ptr<HidDevice>> devices;  // by usb_device_key
};

// "04B8:0E15": vendor and product as four upper-case hexadecimal digits each.
std::string usb_device_key(std::uint16_t vendor_id, std::uint16_t product_id);

Result<Json> open_serial_port(SerialPorts& ports, const SerialConfig& config);
Result<Json> send_serial_command(SerialPorts& ports, const std::string& port_name,
                                 const std::string& command);
Result<Json> read_serial_response(SerialPorts& ports, const std::string& port_name,
                                  std::optional<std::uint64_t> timeout_ms);
Result<Json> close_serial_port(SerialPorts& ports, const std::string& port_name);

Result<Json> send_usb_command(UsbDevices& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                              const std::vector<std::uint8_t>& command);
Result<Json> read_usb_response(UsbDevices& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                               std::optional<std::uint32_t> timeout_ms);

}  // namespace qrn
