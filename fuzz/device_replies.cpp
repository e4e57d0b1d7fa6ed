// What devices and the page say about devices: a serial port configuration and a device record
// (each must write JSON that reads back to the same), a payment terminal's reply and a USB id.
// The first byte picks the reader.

#include "driver_manager/device_info.hpp"
#include "fuzz_target.hpp"
#include "hardware/serial_port.hpp"
#include "payments/terminal.hpp"

using namespace qrn;

namespace {

template <class T>
void read_back(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return;
    auto value = T::from_json(*json);
    if (!value) return;
    const Json written = value->to_json();
    auto again = T::from_json(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->to_json() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            read_back<SerialConfig>(rest);
            break;
        case 1:
            read_back<DeviceInfo>(rest);
            break;
        case 2:
            (void)payments::classify_terminal_reply(rest);
            break;
        default:
            (void)payments::parse_usb_id(rest);
            break;
    }
    return 0;
}
