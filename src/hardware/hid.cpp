/*
 * Implements the HID interfaces on top of hidapi. The backend starts the library on demand, then
 * lists devices or opens one and hands it out as an object that owns the hidapi handle until it is
 * destroyed. Starting, listing and opening run under one process-wide lock, which also covers
 * fetching their error text; reads and writes on an opened device do not take it.
 */
#include "hardware/hid.hpp"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace qrn {

namespace {

std::mutex& library_lock() {
    static std::mutex lock;
    return lock;
}

// hidapi gives wide strings; the few it has (product names, error texts) are written out as UTF-8
// here rather than through the locale, which the host never sets.
std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    std::string out;
    for (; *text != 0; ++text) {
        // wchar_t holds a whole code point on Linux, so no surrogate pairs need joining; values
        // from 0x110000 up match no branch and are dropped.
        auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A null device asks hidapi for its global error, the one set by failed start, list and open
// calls.
std::string error_of(hid_device* device) {
    auto text = narrow(hid_error(device));
    return text.empty() ? "unknown error" : text;
}

class HidapiDevice final : public HidDevice {
  public:
    // Takes over the handle, which must not be null or closed elsewhere: the destructor closes it.
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        int n = hid_write(device_, report.data(), report.size());
        if (n < 0) return fail(error_of(device_));
        return static_cast<std::size_t>(n);
    }

    Result<std::vector<std::uint8_t>> read(std::size_t max,
                                           std::chrono::milliseconds timeout) override {
        std::vector<std::uint8_t> buffer(max);
        // hidapi takes a signed millisecond count, where -1 would mean "wait for ever".
        auto ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX));
        int n = hid_read_timeout(device_, buffer.data(), buffer.size(), ms);
        if (n < 0) return fail(error_of(device_));
        // A time-out gives n = 0, so the buffer shrinks to empty and counts as success.
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    hid_device* device_;
};

class HidapiBackend final : public HidBackend {
  public:
    Result<std::vector<HidDeviceInfo>> enumerate() override {
        std::lock_guard lock(library_lock());
        // hid_init returns 0 at once when the library already runs, so calling it each time is
        // cheap.
        if (hid_init() != 0) return fail(error_of(nullptr));
        std::vector<HidDeviceInfo> out;
        hid_device_info* list = hid_enumerate(0, 0);
        for (auto* d = list; d != nullptr; d = d->next)
            out.push_back(
                {d->path ? d->path : "", d->vendor_id, d->product_id, narrow(d->product_string)});
        // The list belongs to hidapi; path and product text were copied into out before it is
        // freed.
        hid_free_enumeration(list);
        return out;
    }

    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
        std::lock_guard lock(library_lock());
        if (hid_init() != 0) return fail(error_of(nullptr));
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) return fail(error_of(nullptr));
        return std::make_unique<HidapiDevice>(device);
    }

    Result<std::unique_ptr<HidDevice>> open(std::uint16_t vendor_id,
                                            std::uint16_t product_id) override {
        std::lock_guard lock(library_lock());
        if (hid_init() != 0) return fail(error_of(nullptr));
        hid_device* device = hid_open(vendor_id, product_id, nullptr);
        if (device == nullptr) return fail(error_of(nullptr));
        return std::make_unique<HidapiDevice>(device);
    }
};

}  // namespace

std::shared_ptr<HidBackend> make_hidapi_backend() { return std::make_shared<HidapiBackend>(); }

const HidDeviceInfo* first_of_vendor(const std::vector<HidDeviceInfo>& devices,
                                     std::uint16_t vendor_id) {
    auto it = std::ranges::find(devices, vendor_id, &HidDeviceInfo::vendor_id);
    // The pointer leads into devices, so it is valid only while that vector lives unchanged.
    return it == devices.end() ? nullptr : &*it;
}

}  // namespace qrn
