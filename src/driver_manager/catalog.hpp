#pragma once

// The built-in catalogue of devices the host knows and of its generic drivers. Built afresh by
// each caller; both maps are unordered and nothing may rely on their order.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "driver_manager/device_info.hpp"

namespace qrn {

struct DriverCatalog {
    std::unordered_map<std::string, DeviceInfo> known_devices;  // model name -> device
    std::unordered_map<std::string, DriverInfo> generic_drivers;

    DriverCatalog();

    // The catalogue's own spelling of an installation script name, when one of its drivers
    // names it exactly; nothing for any other text.
    std::optional<std::string> installation_script(std::string_view name) const;
};

}  // namespace qrn
