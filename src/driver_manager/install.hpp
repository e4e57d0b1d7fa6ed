#pragma once

// Making a detected device usable: a Windows printer queue for a USB receipt printer, the
// catalogue's installation script for the others.

#include <chrono>
#include <string>

#include "driver_manager/device_info.hpp"

namespace qrn {

struct InstallSettings {
    // Windows takes a moment to show a printer it has just added.
    std::chrono::milliseconds settle{2000};
    // Where installation scripts run (and are found); empty: the host's working folder.
    std::string scripts_dir;
};

Result<void> install_device_driver(const DeviceInfo& device, const InstallSettings& settings = {});

// "Driver installed successfully for <vendor> <product>", or "Failed to install driver: ..."
Result<Json> install_hardware_driver(const DeviceInfo& device,
                                     const InstallSettings& settings = {});

// The report line of one device, installing its driver when its status says it can be.
std::string install_report_line(const DeviceInfo& device, const InstallSettings& settings);

// One report line per scanned device, in scan order; a failed installation does not stop the rest.
Result<Json> auto_install_all_drivers(const InstallSettings& settings = {});

}  // namespace qrn
