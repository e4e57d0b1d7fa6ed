#pragma once

// Making a detected device usable through the road's device source: a printer queue for a USB
// receipt printer, the catalogue's installation script or the kernel's driver for the others.
// Only a queue or driver the system confirms is reported as installed.

#include <string>

#include "driver_manager/device_info.hpp"
#include "platform/device_source.hpp"

namespace qrn {

Result<void> install_device_driver(platform::DeviceSource& source, const DeviceInfo& device);

// "Driver installed successfully for <vendor> <product>", or "Failed to install driver: ..."
Result<Json> install_hardware_driver(platform::DeviceSource& source, const DeviceInfo& device);

// The report line of one device, installing its driver when its status says it can be.
std::string install_report_line(platform::DeviceSource& source, const DeviceInfo& device);

// One report line per scanned device, in scan order; a failed installation does not stop the rest.
Result<Json> auto_install_all_drivers(platform::DeviceSource& source);

}  // namespace qrn
