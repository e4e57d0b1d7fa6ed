#pragma once

// USB HID access behind a small interface: the host uses hidapi (hidraw backend), tests a fake
// that can fail any step on purpose. Error texts are the library's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qrn {

struct HidDeviceInfo {
    std::string path;  // what open_path takes
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string product;  // product string, empty when the device gives none
};

class HidDevice {
  public:
    virtual ~HidDevice() = default;
    // Sends one report; the first byte is the report number (0 without numbered reports).
    // Answers the count the device took.
    virtual Result<std::size_t> write(std::span<const std::uint8_t> report) = 0;
    // One input report of at most `max` bytes; empty when the time-out passed without one.
    virtual Result<std::vector<std::uint8_t>> read(std::size_t max,
                                                   std::chrono::milliseconds timeout) = 0;
};

class HidBackend {
  public:
    virtual ~HidBackend() = default;
    // Starts the library when needed and lists every HID device in enumeration order.
    virtual Result<std::vector<HidDeviceInfo>> enumerate() = 0;
    virtual Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) = 0;
    // The first device with these IDs.
    virtual Result<std::unique_ptr<HidDevice>> open(std::uint16_t vendor_id,
                                                    std::uint16_t product_id) = 0;
};

// The hidapi backend. hidapi keeps its start-up and error state process-wide, so every instance
// shares one lock for the calls that touch it.
std::shared_ptr<HidBackend> make_hidapi_backend();

// The first enumerated device of `vendor_id`, as the input devices pick them.
const HidDeviceInfo* first_of_vendor(const std::vector<HidDeviceInfo>& devices,
                                     std::uint16_t vendor_id);

}  // namespace qrn
