#pragma once

// The device records shared by detection, driver installation and the payment terminals: a
// detected or known device, its driver, and the driver's status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace qrn {

struct DriverStatus {
    enum class Kind { Installed, Available, NotAvailable, NeedsUpdate, Installing, Error };
    Kind kind = Kind::Available;
    std::string message;  // only for Error

    static DriverStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
    bool operator==(const DriverStatus&) const = default;

    // "Not Available", "Needs Update", "Error" (the message is not shown), ...
    std::string_view label() const;

    // A plain string ("Installed") or {"Error": "<message>"}; names are exact and case-sensitive.
    Json to_json() const;
    static Result<DriverStatus> from_json(const Json& j);
};

struct DriverInfo {
    std::string name;
    std::string version;
    std::optional<std::string> download_url;
    std::optional<std::string> installation_script;  // a script name, never a path
    std::vector<std::string> requirements;           // "usb", "hidapi", "serialport", "bluetooth"
    std::vector<std::string> supported_os;           // "windows", "linux", "macos"

    bool operator==(const DriverInfo&) const = default;
    Json to_json() const;
    static Result<DriverInfo> from_json(const Json& j);
};

struct DeviceInfo {
    std::string vendor_id;   // four hexadecimal digits, or "Unknown"
    std::string product_id;  // four hexadecimal digits, or "Unknown"
    std::string vendor_name;
    std::string product_name;     // tells detected devices apart
    std::string device_type;      // "printer", "scanner", "card_reader", "scale", "cash_drawer"
    std::string connection_type;  // "usb", "serial", "network", "bluetooth", "unknown"
    DriverStatus driver_status;
    std::optional<DriverInfo> driver_info;

    bool operator==(const DeviceInfo&) const = default;
    Json to_json() const;
    // driver_info, download_url and installation_script may be null or absent; the rest is
    // required.
    static Result<DeviceInfo> from_json(const Json& j);
};

Json to_json(const std::vector<DeviceInfo>& devices);

}  // namespace qrn
