#pragma once

// The Windows road's health figures: seven PowerShell scripts (the first fixed disk, the first
// usable IPv4 address, the edition and Windows Update's service, and the drivers of printers, USB
// devices, network adapters and faulty devices) and `ping -n 1`: eight processes per call.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_probe.hpp"

namespace qrn::platform::windows {

class PowerShellSystemProbe final : public SystemProbe {
  public:
    explicit PowerShellSystemProbe(
        std::chrono::milliseconds ping_deadline = std::chrono::milliseconds(10'000))
        : ping_deadline_(ping_deadline) {}

    std::optional<DiskInfo> system_disk() override;
    NetworkInfo network(const std::string& ping_target) override;
    OsInfo os() override;
    DriverStatusInfo drivers() override;

  private:
    std::chrono::milliseconds ping_deadline_;
};

// Vendor and product ids from a device instance id ("USB\VID_0483&PID_5740\..."): both, or
// neither when one of the markers is missing.
struct UsbIds {
    std::optional<std::string> vendor_id, product_id;
};
UsbIds usb_ids_from_instance_id(std::string_view instance_id);

}  // namespace qrn::platform::windows
