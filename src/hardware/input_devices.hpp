#pragma once

// The till's input devices read on demand over USB HID: the barcode scanner (one read, or a
// reader on its own thread that prints every barcode), the magnetic card reader, and the scale.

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

Result<Json> scan_barcode(HidBackend& hid);
// A swiped card, number masked; a swipe that is no complete track-1 card is an error.
Result<Json> read_card(HidBackend& hid);
Result<Json> read_scale_weight();

// The continuous readers: at most one per device. Each owns its opened device on its own
// thread, opens it again when it is unplugged and plugged back, and writes
// "Barcode scanned: <code>" lines to standard output until the host ends.
class ContinuousScanners {
  public:
    explicit ContinuousScanners(std::shared_ptr<HidBackend> hid) : hid_(std::move(hid)) {}
    ~ContinuousScanners();  // stops and joins the readers
    ContinuousScanners(const ContinuousScanners&) = delete;
    ContinuousScanners& operator=(const ContinuousScanners&) = delete;

    // Null once a reader runs for the first scanner found, whether started now or before.
    Result<Json> start();

  private:
    std::shared_ptr<HidBackend> hid_;
    std::mutex lock_;
    std::map<std::string, std::jthread> readers_;  // by device path
};

}  // namespace qrn
