#pragma once

// What the metrics command asks of the machine beyond the processor and memory figures: the system
// disk, the address and round-trip time, the operating system, and the drivers of printers, USB
// devices and network adapters. The Windows road asks seven PowerShell scripts and `ping -n 1`; the
// Linux road reads the machine itself and starts only `ping -c 1`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::platform {

struct DiskInfo {
    double total = 0, used = 0, free = 0, usage = 0;  // GB, GB, GB, percent
};

struct NetworkInfo {
    std::string ip = "Unknown";
    std::optional<double> speed;  // link speed, Mbit/s
    std::optional<double> ping;   // round-trip time, ms
};

struct OsInfo {
    std::string name = "Unknown", version = "Unknown", build = "Unknown";
    bool updates_available = false;
};

// One driver line: the driver (or adapter) and the device it serves.
struct DriverInfo {
    std::string name;
    std::string version;
    std::string status;
    std::optional<std::string> device_name;
};

struct MissingDriver {
    std::string device_name;
    std::string device_type;
    std::optional<std::string> vendor_id;
    std::optional<std::string> product_id;
};

struct DriverStatusInfo {
    std::vector<DriverInfo> printer, usb, network;
    std::vector<MissingDriver> missing;
};

// The time in milliseconds from ping's output ("... time=12ms ...", "time=0.045 ms"), or none.
std::optional<double> ping_time_ms(std::string_view output);

class SystemProbe {
  public:
    virtual ~SystemProbe() = default;
    // The system disk; nothing when the system does not say (the caller then sums every volume).
    virtual std::optional<DiskInfo> system_disk() = 0;
    // The station's address and link speed, and the round-trip time to `ping_target` (ping, with
    // a deadline on the child).
    virtual NetworkInfo network(const std::string& ping_target) = 0;
    virtual OsInfo os() = 0;
    virtual DriverStatusInfo drivers() = 0;
};

}  // namespace qrn::platform
