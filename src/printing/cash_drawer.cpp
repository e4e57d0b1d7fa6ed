/*
 * Opens the drawer by getting one pulse command delivered over the first route that takes it. A
 * configured port is tried first; when it is blank, "default" or fails, the search goes on to a
 * listed serial port, and to USB001 through USB008 if none was chosen. Each port passes through
 * send_drawer_kick, which tries direct writes before the spooler. Success means that the bytes
 * were delivered, since nothing is read back from the drawer.
 */
#include "printing/cash_drawer.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "printing/escpos_text.hpp"
#include "printing/printer_output.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

constexpr std::chrono::milliseconds kKickSerialTimeout{800};
constexpr std::chrono::milliseconds kFallbackSerialTimeout{500};

std::string upper_ascii(std::string_view text) { return ascii_upper(text); }

// One direct attempt with one kick; the error says what failed.
Result<void> kick_directly(platform::PrinterSpooler& spooler, const std::string& port,
                           const std::array<std::uint8_t, 5>& kick) {
    // Upper case serves the prefix tests and the USB lookup, so "usb001" is treated as USB001; COM
    // names and device paths are opened as the caller wrote them.
    const std::string upper = upper_ascii(port);
    const bool usb = upper.starts_with("USB");
    const bool com = upper.starts_with("COM");
    // A device path (the USB printer class's /dev/usb/lp0) is written as it is.
    const bool device = port.starts_with("/dev/");
    // A COM port is first opened as a plain device. Only when that open fails does it go on to
    // SerialLine; a failed write after a good open ends the attempt.
    if (usb || com || device) {
        const std::string path = usb ? spooler.device_path(upper) : port;
        auto opened = DeviceWriter::open(path);
        if (opened) {
            auto written = opened->write_all(kick.data(), kick.size());
            if (!written) return fail("Write to " + path + " failed: " + written.error());
            return {};
        }
        if (device) return fail("Could not open printer port " + port + ": " + opened.error());
    }
    // A USB port that could not be opened ends here with an error, which lets send_drawer_kick
    // move on to the spooler.
    if (!com) return fail("Could not open printer port " + port);
    auto line = SerialLine::open(port, kKickSerialTimeout);
    if (!line) return fail("Failed to open " + port + ": " + line.error());
    auto written = line->write(kick.data(), kick.size());
    if (!written) return fail("Failed to write " + port + ": " + written.error());
    return {};
}

bool kick_through_spooler(platform::PrinterSpooler& spooler, PrinterCache& cache,
                          const std::string& name, const std::string& port) {
    for (const auto& kick : kDrawerKicks)
        if (send_raw_to_printer(spooler, cache, name, port, Bytes(kick.begin(), kick.end())))
            return true;
    return false;
}

}  // namespace

Result<void> send_drawer_kick(platform::PrinterSpooler& spooler, PrinterCache& cache,
                              const std::string& port) {
    // Keeps the error of the last direct attempt. It is what the caller gets even if the spooler
    // was tried afterwards, because kick_through_spooler reports only true or false.
    std::string last_error;
    for (const auto& kick : kDrawerKicks) {
        auto attempt = kick_directly(spooler, port, kick);
        if (attempt) return {};
        last_error = attempt.error();
    }
    if (auto cached = cache.lookup(port)) {
        if (kick_through_spooler(spooler, cache, *cached, port)) return {};
    } else if (auto name = spooler.printer_on_port(
                   port, platform::PrinterSpooler::PortMatch::IgnoringCase)) {
        // Remembered before the kicks are sent, so the next call for this port finds the name in
        // the cache even if these kicks fail.
        cache.remember(port, *name);
        if (kick_through_spooler(spooler, cache, *name, port)) return {};
    }
    return fail(last_error);
}

Result<Json> open_cash_drawer(platform::PrinterSpooler& spooler, PrinterCache& cache,
                              const std::optional<std::string>& printer_port,
                              const SerialPortLister& list_ports) {
    if (printer_port) {
        std::string port = trim_unicode(*printer_port);
        // A blank port and "default" both mean no preference and go straight to the search below.
        if (!port.empty() && lower_for_ascii_match(port) != "default") {
            if (is_network_printer_port(port))
                return fail(
                    "Cash drawer must use the USB/COM receipt printer, not the ethernet kitchen "
                    "printer");
            auto kicked = send_drawer_kick(spooler, cache, port);
            if (kicked) return Json();
            // A preferred port that fails is not final: the reason is logged and the search still
            // gets its chance.
            log_stderr("[open_cash_drawer] preferred port " + port + " failed: " + kicked.error());
        }
    }

    auto ports = list_ports();
    if (!ports) return fail("Failed to enumerate serial ports: " + ports.error());
    // Points into the list held by ports, which must therefore stay alive and unchanged until the
    // last use of chosen.
    const SerialPortInfo* chosen = nullptr;
    for (const auto& p : *ports)
        if (p.usb) {
            chosen = &p;
            break;
        }
    // The first port marked as USB wins; a port merely named COM counts only when there is none.
    if (chosen == nullptr)
        for (const auto& p : *ports)
            if (upper_ascii(p.name).starts_with("COM")) {
                chosen = &p;
                break;
            }

    if (chosen != nullptr) {
        if (send_drawer_kick(spooler, cache, chosen->name)) return Json();
        // A last try after both routes failed: the line is opened once and kept for all four
        // kicks, whereas kick_directly opens it anew for each.
        auto line = SerialLine::open(chosen->name, kFallbackSerialTimeout);
        if (!line) return fail("Failed to open " + chosen->name + ": " + line.error());
        for (const auto& kick : kDrawerKicks)
            if (line->write(kick.data(), kick.size())) return Json();
        return fail("Cash drawer kick failed on " + chosen->name +
                    ". Check RJ11 on the receipt printer and Print Settings port.");
    }

    // Reached only when no serial port was chosen. The number is padded to three digits, so 1
    // gives "USB001".
    for (int n = 1; n <= 8; ++n) {
        char port[16];
        std::snprintf(port, sizeof port, "USB%03d", n);
        if (send_drawer_kick(spooler, cache, port)) return Json();
    }
    return fail(
        "No cash drawer port found. Connect drawer RJ11 to the receipt (USB) printer and set "
        "Receipt printer port in Hardware → Print Settings.");
}

}  // namespace qrn
