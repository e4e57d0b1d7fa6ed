#pragma once

// Printer resolution and output: which port a print goes to, the process-wide cache of the
// printer installed on each port, and delivery of a stream to a network printer or, through the
// road's spooler, to a port's device or a print queue.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "platform/printer_spooler.hpp"
#include "printing/receipt.hpp"

namespace qrn {

// Port text -> installed printer name (exact, case-sensitive keys). One per process, registered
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

// Hands the stream to the road's spooler (a direct write to the port's device, else a raw job for
// `printer_name`); a spooler that does not know the printer also empties the cache.
Result<void> send_raw_to_printer(platform::PrinterSpooler& spooler, PrinterCache& cache,
                                 const std::string& printer_name, const std::string& port,
                                 const Bytes& bytes);

// The printer's character set as the page names it ("utf-8", "pc857", "pc858", "windows-1254");
// absent means UTF-8. An unknown name is refused with the names that are known.
Result<CodePage> code_page_argument(const std::optional<std::string>& name);

// Renders `order_data` (an OrderReceipt) and prints it on `printer_port` ("default", empty or
// absent mean the road's default receipt port), in the printer's character set. Null on success.
Result<Json> print_receipt(platform::PrinterSpooler& spooler, PrinterCache& cache,
                           const Json& order_data, const std::optional<std::string>& printer_port,
                           CodePage code_page = CodePage::Utf8);

Result<Json> reset_printer_cache(PrinterCache& cache);

// The bytes print_receipt would send for `order_data`, as an array of byte values, printing
// nothing: the manager console draws its print preview from them.
Result<Json> render_receipt_bytes(const Json& order_data, CodePage code_page = CodePage::Utf8);

}  // namespace qrn
