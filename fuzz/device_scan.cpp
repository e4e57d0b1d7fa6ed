// What the device scan's PowerShell queries print, read by every stage's reader: the USB hub
// table, Get-Printer, Get-PrinterPort, Get-PnpDevice and Win32_Printer. Each record must say only
// what its stage can know, in valid text.

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "fuzz_target.hpp"
#include "platform/windows/devices.hpp"

using namespace qrn;
using namespace qrn::platform;
using namespace qrn::platform::windows;

namespace {

// A name is the answer's own text, widened at most threefold by U+FFFD for broken bytes,
// or a fixed text around it ("Printer on <port>").
void check_printer(const FoundPrinter& printer, std::size_t answer_size) {
    FUZZ_CHECK(printer.name.size() <= 3 * answer_size + 16);
    FUZZ_CHECK(is_valid_utf8(printer.name) && is_valid_utf8(printer.vendor_name) &&
               is_valid_utf8(printer.driver_name));
    constexpr std::array<std::string_view, 4> connections = {"usb", "serial", "network", "unknown"};
    FUZZ_CHECK(std::ranges::find(connections, printer.connection) != connections.end());
    const std::string name = ascii_lower(printer.name);
    for (std::string_view word : {"onenote", "xps", "pdf", "fax", "microsoft print"})
        FUZZ_CHECK(name.find(word) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = fuzz_text(data, size);

    for (const auto& device : usb_devices_from_hub_answer(answer)) {
        // The ids are the answer's own text, each broken byte read as U+FFFD (three bytes; a
        // character cut where the product id starts, twice over).
        FUZZ_CHECK(device.vendor_id.size() <= 3 * size && device.product_id.size() <= 6 * size);
        FUZZ_CHECK(is_valid_utf8(device.vendor_id) && is_valid_utf8(device.product_id));
        FUZZ_CHECK(device.hidraw.empty() && device.tty.empty() && device.printer.empty());
    }
    if (auto printers = printers_from_answer(answer))
        for (const auto& printer : *printers) check_printer(printer, size);
    if (auto port = usb_port_from_answer(answer)) {
        check_printer(*port, size);
        FUZZ_CHECK(port->connection == "usb" && !port->name.empty());
    }
    for (const auto& printer : printers_from_pnp_answer(answer)) {
        check_printer(printer, size);
        FUZZ_CHECK(printer.connection == "usb" || printer.connection == "unknown");
    }
    for (const auto& printer : printers_from_wmi_answer(answer)) check_printer(printer, size);
    return 0;
}
