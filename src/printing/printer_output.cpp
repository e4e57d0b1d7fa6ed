#include "printing/printer_output.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "common/log.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"
#include "printing/escpos_text.hpp"
#include "printing/spooler.hpp"
#include "printing/transport.hpp"

namespace qrn {

std::optional<std::string> PrinterCache::lookup(const std::string& port) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(port);
    if (it == names_.end()) return std::nullopt;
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
    if (::inet_pton(AF_INET, std::string(host).c_str(), &parsed) == 1) return true;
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
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        out += ' ';
    }
    return out;
}

bool port_is_virtual(const std::string& port) {
    const std::string lower = lower_for_ascii_match(port);
    if (lower == "nul:" || lower == "default") return true;
    for (std::string_view marker : {"onenote", "pdf", "fax", "xps", "virtual"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

Result<void> send_raw_to_printer(PrinterCache& cache, const std::string& printer_name,
                                 const std::string& port, const Bytes& bytes) {
    if (auto device = DeviceWriter::open(device_path_for(port))) {
        if (device->write_all(bytes)) return {};
    }

    auto run = run_spooler_job(bytes, [&](const std::filesystem::path& file) {
        return receipt_spooler_script(printer_name, file);
    });
    if (!run) return fail("Print failed: " + run.error());
    const std::string out = trim(utf8_lossy(run->out));
    const std::string err = trim(utf8_lossy(run->err));
    log_stderr("[print_receipt] PowerShell stdout: " + out);
    if (!err.empty()) log_stderr("[print_receipt] PowerShell stderr: " + err);

    if (out.find("SUCCESS") != std::string::npos) return {};
    if (out.find("ERROR") != std::string::npos) {
        if (out.find("Printer not found") != std::string::npos) cache.clear();
        return fail("Print failed: " + spooler_error_message(out));
    }
    // The helper's own failure texts ("OpenPrinter failed: ...", "Partial write: ...") and a
    // silent run (PowerShell missing or killed) mean the job did not print.
    if (!out.empty()) return fail("Print failed: " + out);
    std::string reason = "the print spooler gave no answer (PowerShell exit code " +
                         std::to_string(run->exit_code) + ")";
    if (!err.empty()) reason += ": " + err;
    return fail("Print failed: " + reason);
}

std::optional<Json> installed_printers(std::string_view script) {
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return std::nullopt;
    auto parsed = parse_json(trim(utf8_lossy(run.out)));
    if (!parsed) return std::nullopt;
    // ConvertTo-Json writes a lone printer as an object, not an array of one.
    Json list = parsed->is_object() ? Json::array({*parsed}) : *parsed;
    if (!list.is_array()) return std::nullopt;
    return list;
}

std::optional<std::string> find_printer_on_port(const std::string& port) {
    auto list = installed_printers("Get-Printer | Select-Object Name,PortName | ConvertTo-Json");
    if (!list) return std::nullopt;
    for (const auto& printer : *list) {
        if (!printer.is_object()) continue;
        auto port_name = printer.find("PortName");
        auto name = printer.find("Name");
        if (port_name == printer.end() || !port_name->is_string() || *port_name != port) continue;
        if (name == printer.end() || !name->is_string()) continue;
        if (is_virtual_printer_name(name->get_ref<const std::string&>())) continue;
        return name->get<std::string>();
    }
    return std::nullopt;
}

Result<Json> render_receipt_bytes(const Json& order_data) {
    auto receipt = OrderReceipt::from_json(order_data);
    if (!receipt) return fail("Invalid order data: " + receipt.error());
    Json bytes = Json::array();
    for (std::uint8_t b : generate_receipt_content(80, *receipt)) bytes.push_back(b);
    return bytes;
}

Result<Json> print_receipt(PrinterCache& cache, const Json& order_data,
                           const std::optional<std::string>& printer_port) {
    auto receipt = OrderReceipt::from_json(order_data);
    if (!receipt) return fail("Invalid order data: " + receipt.error());

    std::string port = "USB001";
    if (printer_port && !printer_port->empty() && lower_for_ascii_match(*printer_port) != "default")
        port = *printer_port;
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
        Bytes bytes = generate_receipt_content(80, *receipt);
        log_stderr("[print_receipt] Ethernet printer → " + target.address());
        QRN_TRY(send_to_network_printer(target, bytes));
        return Json();
    }

    Bytes bytes = generate_receipt_content(80, *receipt);
    log_stderr("[DEBUG] Receipt bytes (first 50 bytes hex): " + hex_preview(bytes, 50));
    if (auto cached = cache.lookup(port)) {
        log_stderr("[DEBUG] Using cached printer name for port " + port + ": " + *cached);
        QRN_TRY(send_raw_to_printer(cache, *cached, port, bytes));
        return Json();
    }
    std::string name = find_printer_on_port(port).value_or("CaysnJP-306");
    cache.remember(port, name);
    QRN_TRY(send_raw_to_printer(cache, name, port, bytes));
    return Json();
}

Result<Json> reset_printer_cache(PrinterCache& cache) {
    cache.clear();
    return Json();
}

}  // namespace qrn
