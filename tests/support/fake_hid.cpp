/*
 * Plays back scripted devices in place of real hardware. A test adds a device and fills its
 * script; opening it by path or by ids gives a FakeDevice that works directly on that script, so
 * the test sees writes and time-outs in the same Device. One mutex, owned by the FakeHid, guards
 * all of this, and the FakeHid must outlive the handles it gave out.
 */
#include "support/fake_hid.hpp"

#include <thread>

namespace qrn::test {

namespace {

class FakeDevice final : public HidDevice {
  public:
    FakeDevice(FakeHid::Device& device, std::mutex& lock) : device_(device), lock_(lock) {}

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        std::lock_guard l(lock_);
        // A scripted write error leaves nothing in written, so that list holds successful reports
        // only.
        if (device_.write_error) return fail(*device_.write_error);
        device_.written.emplace_back(report.begin(), report.end());
        return report.size();
    }

    Result<std::vector<std::uint8_t>> read(std::size_t max,
                                           std::chrono::milliseconds timeout) override {
        {
            std::lock_guard l(lock_);
            device_.read_timeouts.push_back(timeout);
            if (!device_.reads.empty()) {
                auto next = std::move(device_.reads.front());
                device_.reads.pop_front();
                // A report longer than the caller's buffer is cut and its tail is lost: with max
                // 8, a 14-byte report gives its first 8 bytes. Scripted errors pass through
                // unchanged.
                if (next && next->size() > max) next->resize(max);
                return next;
            }
        }
        // Nothing scripted: a time-out, kept short so readers on threads do not spin.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
        return std::vector<std::uint8_t>{};
    }

  private:
    FakeHid::Device& device_;
    std::mutex& lock_;
};

}  // namespace

// The reference stays valid as more devices are added, because a deque does not move its elements
// when it grows at the end. Paths count from 0: the first device is "/dev/hidraw-fake0".
FakeHid::Device& FakeHid::add(std::uint16_t vendor_id, std::uint16_t product_id) {
    std::lock_guard l(lock_);
    auto& d = devices_.emplace_back();
    d.info = {"/dev/hidraw-fake" + std::to_string(devices_.size() - 1), vendor_id, product_id,
              "fake"};
    return d;
}

Result<std::vector<HidDeviceInfo>> FakeHid::enumerate() {
    std::lock_guard l(lock_);
    ++enumerations;
    if (init_error) return fail(*init_error);
    std::vector<HidDeviceInfo> out;
    for (const auto& d : devices_) out.push_back(d.info);
    return out;
}

// Call with lock_ held; it is not recursive, so locking here again would deadlock. Only successful
// opens are counted.
Result<std::unique_ptr<HidDevice>> FakeHid::open_device(Device& device) {
    if (init_error) return fail(*init_error);
    if (device.open_error) return fail(*device.open_error);
    ++device.opens;
    return std::make_unique<FakeDevice>(device, lock_);
}

Result<std::unique_ptr<HidDevice>> FakeHid::open_path(const std::string& path) {
    std::lock_guard l(lock_);
    for (auto& d : devices_)
        if (d.info.path == path) return open_device(d);
    return fail("No such device");
}

Result<std::unique_ptr<HidDevice>> FakeHid::open(std::uint16_t vendor_id,
                                                 std::uint16_t product_id) {
    std::lock_guard l(lock_);
    for (auto& d : devices_)
        if (d.info.vendor_id == vendor_id && d.info.product_id == product_id) return open_device(d);
    return fail("No HID devices with requested VID/PID found in the system.");
}

}  // namespace qrn::test
