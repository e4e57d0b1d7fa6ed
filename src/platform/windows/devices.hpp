#pragma once

// The Windows road's devices: five PowerShell queries (the USB hubs, Get-Printer and
// Get-PrinterPort, plug-and-play printers, WMI printers), a Get-Printer query per printer for its
// status, printer queues added with the Add-Printer cmdlets, and the catalogue's installation
// scripts run through "sh".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_source.hpp"

namespace qrn::platform::windows {

struct DeviceSettings {
    // Windows takes a moment to show a printer it has just added.
    std::chrono::milliseconds settle{2000};
    // Where installation scripts run (and are found); empty: the host's working folder.
    std::string scripts_dir;
};

class WindowsDevices final : public DeviceSource {
  public:
    explicit WindowsDevices(DeviceSettings settings = {}) : settings_(std::move(settings)) {}

    std::string system() const override { return "windows"; }
    std::vector<UsbDevice> usb_devices() override;
    std::vector<FoundPrinter> printers() override;
    std::vector<std::vector<FoundPrinter>> more_printers() override;
    bool printer_installed(const std::string& product_name) override;
    Result<void> install_driver(const DriverRequest& device) override;
    // The machine's serial ports, in the order the system lists them: Windows cannot tell which
    // one a terminal hangs on.
    Result<std::vector<std::string>> terminal_ports(const std::string& vendor_id,
                                                    const std::string& product_id) override;

  private:
    DeviceSettings settings_;
};

// What each stage makes of its query's standard output (undecoded bytes), apart from running it.

// Win32_USBHub's table: the vendor and product IDs of each device line.
std::vector<UsbDevice> usb_devices_from_hub_answer(std::string_view answer);
// Get-Printer: nothing when the answer is blank or no JSON, and the port query is then skipped.
std::optional<std::vector<FoundPrinter>> printers_from_answer(std::string_view answer);
// Get-PrinterPort: the first USB port, as a printer on it.
std::optional<FoundPrinter> usb_port_from_answer(std::string_view answer);
// Get-PnpDevice and Win32_Printer printers.
std::vector<FoundPrinter> printers_from_pnp_answer(std::string_view answer);
std::vector<FoundPrinter> printers_from_wmi_answer(std::string_view answer);

}  // namespace qrn::platform::windows
