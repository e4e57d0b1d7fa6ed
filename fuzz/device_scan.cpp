// What the device scan's PowerShell queries print, read by every stage's reader: the USB hub
// table, Get-Printer, Get-PrinterPort, Get-PnpDevice and Win32_Printer. Each record must write
// JSON that reads back to the same record, and say only what its stage can know.

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "driver_manager/scan.hpp"
#include "fuzz_target.hpp"

using namespace qrn;

namespace {

// A name is the answer's own text, widened at most threefold by U+FFFD for broken bytes,
// or a fixed text around it ("Printer on <port>").
void check_record(const DeviceInfo& device, std::size_t answer_size) {
    auto again = parse_json(dump_json(device.to_json()));
    FUZZ_CHECK(again.has_value());
    auto read = DeviceInfo::from_json(*again);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == device);
    FUZZ_CHECK(device.product_name.size() <= 3 * answer_size + 16);
}

// A printer from a Windows listing: never a virtual one, on a connection its port tells.
void check_printer(const DeviceInfo& device, std::size_t answer_size) {
    check_record(device, answer_size);
    FUZZ_CHECK(device.device_type == "printer");
    constexpr std::array<std::string_view, 4> connections = {"usb", "serial", "network",
                                                             "unknown"};
    FUZZ_CHECK(std::ranges::find(connections, device.connection_type) != connections.end());
    const std::string name = ascii_lower(device.product_name);
    for (std::string_view word : {"onenote", "xps", "pdf", "fax", "microsoft print"})
        FUZZ_CHECK(name.find(word) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DriverCatalog catalog;
    const std::string_view answer = fuzz_text(data, size);

    for (const auto& device : devices_from_usb_hub_answer(answer, catalog)) {
        check_record(device, size);
        FUZZ_CHECK(std::ranges::any_of(catalog.known_devices,
                                       [&](const auto& known) { return known.second == device; }));
    }
    if (auto printers = devices_from_printer_answer(answer))
        for (const auto& device : *printers) check_printer(device, size);
    if (auto port = usb_port_from_answer(answer)) {
        check_record(*port, size);
        FUZZ_CHECK(port->connection_type == "usb" && !port->product_name.empty());
    }
    for (const auto& device : devices_from_pnp_answer(answer)) {
        check_printer(device, size);
        FUZZ_CHECK(device.connection_type == "usb" || device.connection_type == "unknown");
    }
    for (const auto& device : devices_from_wmi_answer(answer)) check_printer(device, size);
    return 0;
}
