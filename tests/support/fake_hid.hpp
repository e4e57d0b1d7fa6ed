#pragma once

// A HidBackend with scripted devices. Each device answers its reads from a queue (a report, an
// empty report for a time-out, or an error) and records what is written to it; the start-up,
// an open or any write can be made to fail on purpose.
//
//   FakeHid hid;
//   auto& scanner = hid.add(0x05E0, 0x1200);
//   scanner.reads.push_back(FakeHid::report("4006381333931\r"));
//   scan_barcode(hid);

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/hid.hpp"

namespace qrn::test {

class FakeHid final : public HidBackend {
  public:
    struct Device {
        HidDeviceInfo info;
        std::optional<std::string> open_error;
        std::optional<std::string> write_error;
        std::deque<Result<std::vector<std::uint8_t>>> reads;  // empty queue: time-outs
        std::vector<std::vector<std::uint8_t>> written;
        int opens = 0;
        std::vector<std::chrono::milliseconds> read_timeouts;
    };

    static Result<std::vector<std::uint8_t>> report(std::string_view bytes) {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    Device& add(std::uint16_t vendor_id, std::uint16_t product_id);
    std::optional<std::string> init_error;

    // Reads and writes are safe while a reader thread runs; the scripts are set before.
    std::mutex& lock() { return lock_; }

    Result<std::vector<HidDeviceInfo>> enumerate() override;
    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override;
    Result<std::unique_ptr<HidDevice>> open(std::uint16_t vendor_id,
                                            std::uint16_t product_id) override;
    int enumerations = 0;

  private:
    Result<std::unique_ptr<HidDevice>> open_device(Device& device);
    std::mutex lock_;
    std::deque<Device> devices_;  // stable addresses
};

}  // namespace qrn::test
