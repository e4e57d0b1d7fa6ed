#include "printing/cash_drawer.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"
#include "printing/escpos_text.hpp"
#include "printing/printer_output.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

constexpr std::chrono::milliseconds kKickSerialTimeout{800};
constexpr std::chrono::milliseconds kFallbackSerialTimeout{500};

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

// One direct attempt with one kick; the error says what failed.
Result<void> kick_directly(const std::string& port, const std::array<std::uint8_t, 5>& kick) {
    const std::string upper = upper_ascii(port);
    const bool usb = upper.starts_with("USB");
    const bool com = upper.starts_with("COM");
    if (usb || com) {
        const std::string path = usb ? device_path_for(upper) : port;
        if (auto device = DeviceWriter::open(path)) {
            auto written = device->write_all(kick.data(), kick.size());
            if (!written) return fail("Write to " + path + " failed: " + written.error());
            return {};
        }
    }
    if (!com) return fail("Could not open printer port " + port);
    auto line = SerialLine::open(port, kKickSerialTimeout);
    if (!line) return fail("Failed to open " + port + ": " + line.error());
    auto written = line->write(kick.data(), kick.size());
    if (!written) return fail("Failed to write " + port + ": " + written.error());
    return {};
}

bool kick_through_spooler(PrinterCache& cache, const std::string& name, const std::string& port) {
    for (const auto& kick : kDrawerKicks)
        if (send_raw_to_printer(cache, name, port, Bytes(kick.begin(), kick.end()))) return true;
    return false;
}

// The first installed printer whose port equals `port` ignoring ASCII case.
std::optional<std::string> printer_on_port_ignoring_case(const std::string& port) {
    auto list =
        installed_printers("Get-Printer | Select-Object Name,PortName | ConvertTo-Json -Compress");
    if (!list) return std::nullopt;
    for (const auto& printer : *list) {
        if (!printer.is_object()) continue;
        auto port_name = printer.find("PortName");
        auto name = printer.find("Name");
        if (port_name == printer.end() || !port_name->is_string()) continue;
        if (!equals_ignoring_ascii_case(port_name->get_ref<const std::string&>(), port)) continue;
        if (name == printer.end() || !name->is_string()) continue;
        return name->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

Result<void> send_drawer_kick(PrinterCache& cache, const std::string& port) {
    std::string last_error;
    for (const auto& kick : kDrawerKicks) {
        auto attempt = kick_directly(port, kick);
        if (attempt) return {};
        last_error = attempt.error();
    }
    if (auto cached = cache.lookup(port)) {
        if (kick_through_spooler(cache, *cached, port)) return {};
    } else if (auto name = printer_on_port_ignoring_case(port)) {
        cache.remember(port, *name);
        if (kick_through_spooler(cache, *name, port)) return {};
    }
    return fail(last_error);
}

Result<Json> open_cash_drawer(PrinterCache& cache, const std::optional<std::string>& printer_port,
                              const SerialPortLister& list_ports) {
    if (printer_port) {
        std::string port = trim_unicode(*printer_port);
        if (!port.empty() && lower_for_ascii_match(port) != "default") {
            if (is_network_printer_port(port))
                return fail(
                    "Cash drawer must use the USB/COM receipt printer, not the ethernet kitchen "
                    "printer");
            auto kicked = send_drawer_kick(cache, port);
            if (kicked) return Json();
            log_stderr("[open_cash_drawer] preferred port " + port + " failed: " + kicked.error());
        }
    }

    auto ports = list_ports();
    if (!ports) return fail("Failed to enumerate serial ports: " + ports.error());
    const SerialPortInfo* chosen = nullptr;
    for (const auto& p : *ports)
        if (p.usb) {
            chosen = &p;
            break;
        }
    if (chosen == nullptr)
        for (const auto& p : *ports)
            if (upper_ascii(p.name).starts_with("COM")) {
                chosen = &p;
                break;
            }

    if (chosen != nullptr) {
        if (send_drawer_kick(cache, chosen->name)) return Json();
        auto line = SerialLine::open(chosen->name, kFallbackSerialTimeout);
        if (!line) return fail("Failed to open " + chosen->name + ": " + line.error());
        for (const auto& kick : kDrawerKicks)
            if (line->write(kick.data(), kick.size())) return Json();
        return fail("Cash drawer kick failed on " + chosen->name +
                    ". Check RJ11 on the receipt printer and Print Settings port.");
    }

    for (int n = 1; n <= 8; ++n) {
        char port[16];
        std::snprintf(port, sizeof port, "USB%03d", n);
        if (send_drawer_kick(cache, port)) return Json();
    }
    return fail(
        "No cash drawer port found. Connect drawer RJ11 to the receipt (USB) printer and set "
        "Receipt printer port in Hardware → Print Settings.");
}

}  // namespace qrn
