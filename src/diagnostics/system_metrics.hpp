#pragma once

// A snapshot of the till's health for the page: processors, memory, the system disk, address,
// link speed and round-trip time, the operating system, and the drivers of printers, USB devices
// and network adapters with the devices that lack one. Gathered afresh on every call: processors
// and memory from a system-information library, the rest from the road's system probe.

#include <string>

#include "common/json.hpp"
#include "diagnostics/system_info.hpp"
#include "platform/system_probe.hpp"

namespace qrn {

// The address `ping` is asked to reach; a setting so that trials and tests ping loopback only.
inline constexpr const char* kPingTargetVariable = "QRN_PING_TARGET";
inline constexpr const char* kDefaultPingTarget = "1.1.1.1";

struct CpuInfo {
    std::string model;
    std::uint32_t cores = 0;
    double usage = 0;
};

struct MemoryInfo {
    double total = 0, used = 0, free = 0, usage = 0;
};

struct SystemMetrics {
    CpuInfo cpu;
    MemoryInfo memory;
    platform::DiskInfo disk;
    platform::NetworkInfo network;
    platform::OsInfo os;
    platform::DriverStatusInfo drivers;
    std::string timestamp;
    Json to_json() const;
};

// Fails only with "No CPU cores detected".
Result<SystemMetrics> get_system_metrics(SystemInfo& info, platform::SystemProbe& probe);
Result<Json> get_system_metrics(platform::SystemProbe& probe);

}  // namespace qrn
