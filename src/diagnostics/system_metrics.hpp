#pragma once

// A snapshot of the till's health for the page: processors, memory, the system disk, address and
// round-trip time, the Windows edition, and the drivers of printers, USB devices and network
// adapters with the devices Windows reports as faulty. Gathered afresh on every call.

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "diagnostics/system_info.hpp"

namespace qrn {

// The address `ping` is asked to reach; a setting so that trials and tests ping loopback only.
inline constexpr const char* kPingTargetVariable = "QRN_PING_TARGET";
inline constexpr const char* kDefaultPingTarget = "1.1.1.1";

struct CpuInfo {
    std::string model;
    std::uint32_t cores = 0;
    double usage = 0;
    Json to_json() const;
};

struct MemoryInfo {
    double total = 0, used = 0, free = 0, usage = 0;
    Json to_json() const;
};

struct DiskInfo {
    double total = 0, used = 0, free = 0, usage = 0;
    Json to_json() const;
};

struct NetworkInfo {
    std::string ip = "Unknown";
    std::optional<double> ping;
    Json to_json() const;
};

struct OsInfo {
    std::string name = "Unknown", version = "Unknown", build = "Unknown";
    bool updates_available = false;
    Json to_json() const;
};

// This module's own driver line. Its namespace keeps it apart from the driver catalogue's record
// of the same name, which the host links too.
namespace metrics {
struct DriverInfo {
    std::string name;
    std::string version;
    std::string status;
    std::optional<std::string> device_name;
    Json to_json() const;
};
}  // namespace metrics

struct MissingDriver {
    std::string device_name;
    std::string device_type;
    std::optional<std::string> vendor_id;
    std::optional<std::string> product_id;
    Json to_json() const;
};

struct DriverStatusInfo {
    std::vector<metrics::DriverInfo> printer, usb, network;
    std::vector<MissingDriver> missing;
    Json to_json() const;
};

struct SystemMetrics {
    CpuInfo cpu;
    MemoryInfo memory;
    DiskInfo disk;
    NetworkInfo network;
    OsInfo os;
    DriverStatusInfo drivers;
    std::string timestamp;
    Json to_json() const;
};

// Vendor and product ids from a device instance id ("USB\VID_0483&PID_5740\..."): both, or
// neither when one of the markers is missing.
struct UsbIds {
    std::optional<std::string> vendor_id, product_id;
};
UsbIds usb_ids_from_instance_id(std::string_view instance_id);

// The time in milliseconds from ping's output ("... time=12ms ..."), or none.
std::optional<double> ping_time_ms(std::string_view output);

// Fails only with "No CPU cores detected".
Result<SystemMetrics> get_system_metrics(SystemInfo& info);
Result<Json> get_system_metrics();

}  // namespace qrn
