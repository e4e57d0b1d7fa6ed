#pragma once

// Printer resolution and output: which port a print goes to, the process-wide cache of the
// Windows printer installed on each port, and delivery of a stream to a network printer, a
// port's device or the print spooler.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "printing/receipt.hpp"

namespace qrn {

// Port text -> Windows printer name (exact, case-sensitive keys). One per process, registered
// as a shared state; each access holds the mutex for that one lookup, store or clear.
class PrinterCache {
  public:
    std::optional<std::string> lookup(const std::string& port) const;
    void remember(const std::string& port, const std::string& printer_name);
    void clear();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> names_;
};

// Printers that only pretend to print (OneNote, PDF, fax, XPS, virtual).
bool is_virtual_printer_name(std::string_view name);

// A host is a network printer when it is dotted IPv4, or four "."-separated parts that each
// read as an 8-bit number (so "192.168.001.050" counts too).
bool is_network_host(std::string_view host);

// Trims the port, drops leading "tcp://" then "TCP://" prefixes, and tests the part before the
// first ":" with is_network_host.
bool is_network_printer_port(std::string_view port);

// A direct write to the port's device, else a RAW spooler job for `printer_name`. Only the
// helper's "SUCCESS" counts: every other answer is "Print failed: ..."; a "Printer not found"
// answer also clears the cache.
Result<void> send_raw_to_printer(PrinterCache& cache, const std::string& printer_name,
                                 const std::string& port, const Bytes& bytes);

// The first installed, non-virtual printer whose PortName equals `port`, from
// "Get-Printer | Select-Object Name,PortName | ConvertTo-Json".
// The printers a script ending in ConvertTo-Json lists, always as an array; none when PowerShell
// fails or prints something that is not such a list.
std::optional<Json> installed_printers(std::string_view script);
std::optional<std::string> find_printer_on_port(const std::string& port);

// Renders `order_data` (an OrderReceipt) and prints it on `printer_port` ("default", empty or
// absent mean USB001). Null on success.
Result<Json> print_receipt(PrinterCache& cache, const Json& order_data,
                           const std::optional<std::string>& printer_port);

Result<Json> reset_printer_cache(PrinterCache& cache);

// The bytes print_receipt would send for `order_data`, as an array of byte values, printing
// nothing: the manager console draws its print preview from them.
Result<Json> render_receipt_bytes(const Json& order_data);

}  // namespace qrn
