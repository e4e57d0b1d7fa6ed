// What Get-Printer printed, as the printer list and the port list read it. The first byte picks
// the reader.

#include "fuzz_target.hpp"
#include "platform/windows/spooler.hpp"

using namespace qrn;
using namespace qrn::platform::windows;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view output = fuzz_text(data + 1, size - 1);
    if (data[0] & 1) {
        auto printers = printers_from_powershell(output);
        if (!printers) return 0;
        for (const auto& printer : *printers) {
            FUZZ_CHECK(printer.size() == 4);
            FUZZ_CHECK(printer["name"].is_string() && printer["connection"].is_string());
        }
    } else {
        Json ports = printer_ports_from_powershell(output);
        FUZZ_CHECK(ports.size() >= 20);  // USB001..USB010 and COM1..COM10 are always offered
    }
    return 0;
}
