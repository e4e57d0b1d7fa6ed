#pragma once

// The Linux road's health figures, read from the machine: statvfs of the root file system, the
// address of the interface that holds the default route and its link speed, os-release and the
// kernel release, CUPS queues, udev's USB devices and /sys/class/net with each adapter's driver.
// The only process it starts is `ping -c 1 -W 2`, under a deadline.

#include <chrono>
#include <memory>

#include "platform/system_probe.hpp"

namespace qrn::platform::linux_road {

class UdevDevices;

class MachineProbe final : public SystemProbe {
  public:
    explicit MachineProbe(std::shared_ptr<UdevDevices> devices,
                          std::chrono::milliseconds ping_deadline = std::chrono::seconds(5))
        : devices_(std::move(devices)), ping_deadline_(ping_deadline) {}

    std::optional<DiskInfo> system_disk() override;
    NetworkInfo network(const std::string& ping_target) override;
    OsInfo os() override;
    DriverStatusInfo drivers() override;

  private:
    std::shared_ptr<UdevDevices> devices_;
    std::chrono::milliseconds ping_deadline_;
};

}  // namespace qrn::platform::linux_road
