#pragma once

// The processor, memory and disk figures of this machine, from a system-information library
// (libgtop). An interface so that the metrics command can be checked against known figures.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qrn {

struct SystemSnapshot {
    struct Cpu {
        std::string brand;
        double usage = 0;  // percent over the sampling interval
    };
    struct Disk {
        std::uint64_t total = 0;      // bytes
        std::uint64_t available = 0;  // bytes
    };
    std::vector<Cpu> cpus;
    std::uint64_t memory_total = 0;      // bytes
    std::uint64_t memory_available = 0;  // bytes
    std::vector<Disk> disks;
};

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;
    // Loads every figure, waits `interval` (blocking the calling thread) and measures the
    // processors' load over it.
    virtual SystemSnapshot sample(std::chrono::milliseconds interval) = 0;
};

// The machine's own figures through libgtop.
class LibGTopSystemInfo final : public SystemInfo {
  public:
    SystemSnapshot sample(std::chrono::milliseconds interval) override;
};

}  // namespace qrn
