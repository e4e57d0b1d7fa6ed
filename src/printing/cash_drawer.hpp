#pragma once

// The cash drawer on the receipt printer's RJ11 socket: four ESC p pulses tried in order on the
// chosen port, its serial line or its installed printer, then a search of the machine's ports.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "printing/printer_output.hpp"
#include "printing/serial_line.hpp"

namespace qrn {

// Pin 2 then pin 5, each with a short and then a longer pulse; drawers differ in which they
// answer to. A later kick is tried only when delivering the earlier one failed.
inline constexpr std::array<std::array<std::uint8_t, 5>, 4> kDrawerKicks = {{
    {0x1B, 0x70, 0x00, 0x19, 0xFA},
    {0x1B, 0x70, 0x01, 0x19, 0xFA},
    {0x1B, 0x70, 0x00, 0x32, 0xFA},
    {0x1B, 0x70, 0x01, 0x32, 0xFA},
}};

// Delivers the first kick that goes through to `port`, directly, over its serial line (COM
// ports), or through the spooler to the port's installed printer.
Result<void> send_drawer_kick(platform::PrinterSpooler& spooler, PrinterCache& cache,
                              const std::string& port);

using SerialPortLister = std::function<Result<std::vector<SerialPortInfo>>()>;

Result<Json> open_cash_drawer(platform::PrinterSpooler& spooler, PrinterCache& cache,
                              const std::optional<std::string>& printer_port,
                              const SerialPortLister& list_ports = list_serial_ports);

}  // namespace qrn
