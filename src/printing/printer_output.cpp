/*
 * Decides where a receipt goes and sends it there. print_receipt parses the order, settles the
 * port, refuses virtual ports, then takes one of two ways: straight to a network printer, or
 * through the spooler under the name of the printer installed on that port. PrinterCache keeps
 * those names between prints, and send_raw_to_printer empties it when the spooler reports the
 * printer missing. render_receipt_bytes runs the same rendering without any output.
 */
#include "printing/printer_output.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "common/log.hpp"
#include "common/text.hpp"
#include "printing/escpos_text.hpp"
#include "printing/transport.hpp"

namespace qrn {

std::optional<std::string> PrinterCache::lookup(const std::string& port) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(port);
    if (it == names_.end()) return std::nullopt;
    // Returns a copy, so the caller holds nothing inside the map once the lock is released.
    return it->second;
}

void PrinterCache::remember(const std::string& port, const std::string& printer_name) {
    std::lock_guard lock(mutex_);
    names_[port] = printer_name;
}

void PrinterCache::clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
}

bool is_virtual_printer_name(std::string_view name) {
    const std::string lower = lower_for_ascii_match(name);
    for (std::string_view marker :
         {"onenote", "microsoft print to pdf", "fax", "xps", "virtual", "pdf"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

bool is_network_host(std::string_view host) {
    in_addr parsed{};
    // The std::string copy supplies the terminating NUL that inet_pton needs and a string_view may
    // lack.
    if (::inet_pton(AF_INET, std::string(host).c_str(), &parsed) == 1) return true;
    // Exactly three dots means the loop below sees four parts. For the last one find gives npos
    // and substr takes the rest of the text.
    if (std::count(host.begin(), host.end(), '.') != 3) return false;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        auto dot = host.find('.', start);
        unsigned value = 0;
        if (!parse_unsigned(host.substr(start, dot - start), 255, value)) return false;
        start = dot + 1;
    }
    return true;
}

bool is_network_printer_port(std::string_view port) {
    std::string trimmed = trim_unicode(port);
    // p points into trimmed, which therefore has to stay a named variable until the return.
    std::string_view p = trimmed;
    while (p.starts_with("tcp://")) p.remove_prefix(6);
    while (p.starts_with("TCP://")) p.remove_prefix(6);
    return is_network_host(p.substr(0, p.find(':')));
}

namespace {

std::string hex_preview(const Bytes& bytes, std::size_t limit) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Each byte becomes two digits and a blank: 1B 40 gives "1b 40 ".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        out += ' ';
    }
    return out;
}

bool port_is_virtual(const std::string& port) {
    const std::string lower = lower_for_ascii_match(port);
    // These two count only as the whole port text; the markers below count anywhere in it, so
    // "XPSPort:" is virtual.
    if (lower == "nul:" || lower == "default") return true;
    for (std::string_view marker : {"onenote", "pdf", "fax", "xps", "virtual"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

Result<void> send_raw_to_printer(platform::PrinterSpooler& spooler, PrinterCache& cache,
                                 const std::string& printer_name, const std::string& port,
                                 const Bytes& bytes) {
    auto sent = spooler.send_raw(printer_name, port, bytes);
    if (sent) return {};
    // The whole cache goes, not just this port, so the next print on any port asks the spooler for
    // the name again. Other errors keep the cache; nothing is retried here.
    if (sent.error().printer_missing) cache.clear();
    return fail(sent.error().message);
}

Result<CodePage> code_page_argument(const std::optional<std::string>& name) {
    if (!name || name->empty()) return CodePage::Utf8;
    if (auto page = code_page_named(*name)) return *page;
    // Repeats at most 40 bytes of the given name, which keeps the message short.
    return fail("Unknown character set '" + std::string(name->substr(0, 40)) +
                "': use utf-8, pc857, pc858 or windows-1254");
}

Result<Json> render_receipt_bytes(const Json& order_data, CodePage code_page) {
    auto receipt = OrderReceipt::from_json(order_data);
    if (!receipt) return fail("Invalid order data: " + receipt.error());
    Json bytes = Json::array();
    // The width of 80 must match the calls in print_receipt, or the preview shows another receipt
    // than the one printed.
    for (std::uint8_t b : generate_receipt_content(80, *receipt, code_page)) bytes.push_back(b);
    return bytes;
}

Result<Json> print_receipt(platform::PrinterSpooler& spooler, PrinterCache& cache,
                           const Json& order_data, const std::optional<std::string>& printer_port,
                           CodePage code_page) {
    auto receipt = OrderReceipt::from_json(order_data);
    if (!receipt) return fail("Invalid order data: " + receipt.error());

    std::string port;
    // "default" matches in any ASCII case. Any other text is used as it stands, without trimming.
    if (printer_port && !printer_port->empty() && lower_for_ascii_match(*printer_port) != "default")
        port = *printer_port;
    else
        port = QRN_TRY(spooler.default_receipt_port());
    if (port.starts_with("tcp://"))
        port.erase(0, 6);
    else if (port.starts_with("TCP://"))
        port.erase(0, 6);

    if (port_is_virtual(port)) {
        log_stderr("[WARN] Virtual printer port detected: '" + port + "', skipping print");
        return fail("Virtual printer port detected: " + port +
                    ". Please select a physical printer from Hardware Status → Print Settings.");
    }

    if (is_network_host(std::string_view(port).substr(0, port.find(':')))) {
        NetworkTarget target = split_network_target(port);
        Bytes bytes = generate_receipt_content(80, *receipt, code_page);
        log_stderr("[print_receipt] Ethernet printer → " + target.address());
        QRN_TRY(send_to_network_printer(target, bytes));
        return Json();
    }

    Bytes bytes = generate_receipt_content(80, *receipt, code_page);
    log_stderr("[DEBUG] Receipt bytes (first 50 bytes hex): " + hex_preview(bytes, 50));
    if (auto cached = cache.lookup(port)) {
        log_stderr("[DEBUG] Using cached printer name for port " + port + ": " + *cached);
        QRN_TRY(send_raw_to_printer(spooler, cache, *cached, port, bytes));
        return Json();
    }
    std::string name = spooler.printer_on_port(port, platform::PrinterSpooler::PortMatch::Exact)
                           .value_or("CaysnJP-306");
    // Stored before the send, so when the spooler reports the printer missing, this entry is
    // cleared with the rest. The fallback name is remembered like a found one and stays until the
    // cache is emptied.
    cache.remember(port, name);
    QRN_TRY(send_raw_to_printer(spooler, cache, name, port, bytes));
    return Json();
}

Result<Json> reset_printer_cache(PrinterCache& cache) {
    cache.clear();
    return Json();
}

}  // namespace qrn
