#pragma once

// Finding devices on the machine through the road's device source: catalogue devices among the
// USB devices attached, then the installed printers of each printer stage merged by product name,
// each with a refreshed driver status. A scan never fails: a stage the machine cannot answer
// contributes nothing.

#include <vector>

#include "driver_manager/catalog.hpp"
#include "platform/device_source.hpp"

namespace qrn {

// The installed printers (virtual printers left out), and on Windows one USB port when no USB
// printer is there.
std::vector<DeviceInfo> list_printer_devices(platform::DeviceSource& source);

// Catalogue devices (and USB serial lines, such as a payment terminal) among the USB devices, then
// the printers of every stage merged by product name, each with a refreshed driver status: a
// printer is Installed when the system has it installed and taking jobs, a catalogue device when
// the kernel made its node (hidraw, tty), a serial line always.
std::vector<DeviceInfo> scan_devices(platform::DeviceSource& source, const DriverCatalog& catalog);

}  // namespace qrn
