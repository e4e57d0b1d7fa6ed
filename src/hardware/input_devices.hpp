#pragma once

// The till's input devices read on demand over USB HID: the barcode scanner (one read, or a
// reader on its own thread that prints every barcode), the magnetic card reader, and the scale.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "hardware/hid.hpp"
#include "printing/receipt.hpp"

namespace qrn {

// Track-1 data, card number masked: "%" account "^" name "^" YYMM... "?". The error says what was
// wrong.
Result<CardInfo> parse_card_data(std::string_view data);

// The ASCII letters and digits of a report, in order.
std::string barcode_from_report(const std::vector<std::uint8_t>& report);

Result<Json> scan_barcode(HidBackend& hid);
Result<Json> read_card(HidBackend& hid);
Result<Json> read_scale_weight();

// The continuous readers: at most one per device. Each owns its opened device on its own
// thread and writes "Barcode scanned: <code>" lines to standard output until the host ends.
class ContinuousScanners {
  public:
    explicit ContinuousScanners(std::shared_ptr<HidBackend> hid) : hid_(std::move(hid)) {}
    ~ContinuousScanners();  // stops and joins the readers
    ContinuousScanners(const ContinuousScanners&) = delete;
    ContinuousScanners& operator=(const ContinuousScanners&) = delete;

    HidBackend& hid() { return *hid_; }
    // Null once a reader runs for the first scanner found, whether started now or before.
    Result<Json> start();

  private:
    std::shared_ptr<HidBackend> hid_;
    std::mutex lock_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, std::jthread> readers_;  // by device path
};

}  // namespace qrn
