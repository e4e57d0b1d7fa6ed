#pragma once

// What the hardware settings screen shows: the scan as a list, each device's driver label, the
// catalogue's suggestions for a kind of device, and a presence report of the till's devices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver_manager/scan.hpp"

namespace qrn {

struct HardwareDevice {
    bool connected = false;
    std::string name;
    std::optional<std::string> driver;
    std::optional<std::string> connection;
    std::string status;  // "ready", "disconnected" or "needs_driver"
    std::optional<std::uint64_t> paper_level;
    std::optional<std::string> last_print;
    std::optional<std::string> last_opened;
    std::optional<std::vector<std::string>> supported_cards;
    std::optional<std::string> scan_mode;

    Json to_json() const;
};

struct HardwareStatus {
    HardwareDevice printer;
    HardwareDevice cash_drawer;
    HardwareDevice card_reader;
    std::optional<HardwareDevice> pos_terminal;
    HardwareDevice barcode_scanner;
    HardwareDevice scale;

    Json to_json() const;
};

// The report for a device list; only presence is measured, the rest are fixed values.
HardwareStatus hardware_status_of(const std::vector<DeviceInfo>& devices);

Result<Json> check_hardware_status(platform::DeviceSource& source, std::optional<bool> full);
Result<Json> check_driver_status(platform::DeviceSource& source);
Result<Json> get_device_recommendations(const std::string& device_type);

}  // namespace qrn
