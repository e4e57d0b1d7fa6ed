#pragma once

// Finding devices on the machine through PowerShell queries. Every failing, blank or unreadable
// answer only makes its stage contribute nothing: a scan never fails.

#include <optional>
#include <string_view>
#include <vector>

#include "driver_manager/catalog.hpp"

namespace qrn {

// The Windows printers (virtual printers left out), and one USB port when no USB printer is there.
std::vector<DeviceInfo> list_printer_devices();

// Catalogue devices on the USB hubs, then the printers of three queries merged by product name,
// each with a refreshed driver status.
std::vector<DeviceInfo> scan_devices(const DriverCatalog& catalog);

// What each stage makes of its query's standard output (undecoded bytes), apart from running it.

// Win32_USBHub's table: the catalogue devices whose vendor and product IDs it lists.
std::vector<DeviceInfo> devices_from_usb_hub_answer(std::string_view answer,
                                                    const DriverCatalog& catalog);
// Get-Printer: nothing when the answer is blank or no JSON, and the port query is then skipped.
std::optional<std::vector<DeviceInfo>> devices_from_printer_answer(std::string_view answer);
// Get-PrinterPort: the first USB port, as a printer on it.
std::optional<DeviceInfo> usb_port_from_answer(std::string_view answer);
// Get-PnpDevice and Win32_Printer printers.
std::vector<DeviceInfo> devices_from_pnp_answer(std::string_view answer);
std::vector<DeviceInfo> devices_from_wmi_answer(std::string_view answer);

}  // namespace qrn
