#pragma once

// Printer discovery for the print settings pickers: the installed printers with a guessed
// connection, the port names to choose from, and the devices on the local /24 that
// accept connections on the raw ESC/POS port 9100.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/printer_spooler.hpp"

namespace qrn {

// "usb", "serial", "bluetooth", "network" or "other", from the port and printer name.
std::string guess_printer_connection(std::string_view port, std::string_view name);

// The installed printers, as the road's spooler lists them.
Result<Json> list_windows_printers(platform::PrinterSpooler& spooler);

// Port names to choose from, as the road lists them; never fails.
Result<Json> scan_printer_ports(platform::PrinterSpooler& spooler);
// `ports` (without duplicates) plus USB001..USB010 and COM1..COM10, sorted byte-wise.
Json with_standard_ports(std::vector<std::string> ports);

// The hosts a scan probes for the local address: a.b.c.1 .. a.b.c.254 without the address
// itself, or "Could not determine LAN from local IP '<address>'. ..." when it is not IPv4.
Result<std::vector<std::string>> lan_scan_hosts(const std::string& local_address);

struct NetworkScanOptions {
    // The machine's address on the LAN; tests put a loopback address here.
    std::function<Result<std::string>()> local_address;
    std::chrono::milliseconds connect_limit{180};
};

// Probes every host of the /24 on port 9100 at once, with asynchronous connects driven by the
// calling thread, and lists the hosts that accepted, sorted by address text.
Result<Json> scan_escpos_network_printers(const NetworkScanOptions& options = {});

}  // namespace qrn
