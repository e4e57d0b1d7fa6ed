#pragma once

// Finding devices on the machine through PowerShell queries. Every failing, blank or unreadable
// answer only makes its stage contribute nothing: a scan never fails.

#include <vector>

#include "driver_manager/catalog.hpp"

namespace qrn {

// The Windows printers (virtual printers left out), and one USB port when no USB printer is there.
std::vector<DeviceInfo> list_printer_devices();

// Catalogue devices on the USB hubs, then the printers of three queries merged by product name,
// each with a refreshed driver status.
std::vector<DeviceInfo> scan_devices(const DriverCatalog& catalog);

}  // namespace qrn
