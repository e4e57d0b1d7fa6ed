#include "printing/discovery.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <utility>  // Boost 1.74's asio needs it first

#include "common/descriptors.hpp"
#include "common/local_address.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"
#include "printing/escpos_text.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

constexpr std::uint16_t kRawPrinterPort = 9100;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_dotted_ipv4(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// A PowerShell JSON answer as a list: an array as it is, a lone object as a list of one.
Json as_list(const Json& value) {
    if (value.is_array()) return value;
    if (value.is_object()) return Json::array({value});
    return Json::array();
}

std::string text_or(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

}  // namespace

std::string guess_printer_connection(std::string_view port, std::string_view name) {
    const std::string p = lower_for_ascii_match(port);
    const std::string n = lower_for_ascii_match(name);
    if (p.starts_with("usb")) return "usb";
    if (p.starts_with("com")) return "serial";
    if (contains(p, "bth") || contains(p, "bluetooth") || contains(n, "bluetooth") ||
        contains(n, "bt "))
        return "bluetooth";
    if (is_dotted_ipv4(p) || contains(p, ":") || p.starts_with("ip_") || contains(p, "tcp"))
        return "network";
    if (contains(p, "wsd") || contains(p, "standard tcp")) return "network";
    return "other";
}

Result<Json> printers_from_powershell(std::string_view output) {
    const std::string out = trim(utf8_lossy(output));
    Json printers = Json::array();
    if (out.empty()) return printers;
    auto parsed = parse_json(out);
    if (!parsed) return fail("Parse printers JSON: " + parsed.error());
    for (const auto& item : as_list(*parsed)) {
        const Json empty = Json::object();
        const Json& printer = item.is_object() ? item : empty;
        std::string name = text_or(printer, "Name", "Printer");
        std::string port = text_or(printer, "PortName", "");
        std::string driver = text_or(printer, "DriverName", "");
        std::string connection = guess_printer_connection(port, name);
        printers.push_back(Json{{"name", std::move(name)},
                                {"port", std::move(port)},
                                {"driver", std::move(driver)},
                                {"connection", std::move(connection)}});
    }
    return printers;
}

Result<Json> list_windows_printers() {
    auto run = run_powershell_hidden(
        "Get-Printer | Where-Object { $_.Name -notlike '*OneNote*' -and $_.Name -notlike '*PDF*' "
        "-and $_.Name -notlike '*Fax*' -and $_.Name -notlike '*XPS*' -and $_.Name -notlike "
        "'*Microsoft Print to PDF*' } | Select-Object Name, PortName, DriverName | ConvertTo-Json "
        "-Compress");
    if (run.exit_code != 0) return fail("Get-Printer failed: " + trim(utf8_lossy(run.err)));
    return printers_from_powershell(run.out);
}

Json printer_ports_from_powershell(std::optional<std::string_view> output) {
    std::vector<std::string> ports;
    auto add = [&](std::string port) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(std::move(port));
    };
    if (output) {
        if (auto parsed = parse_json(trim(utf8_lossy(*output)))) {
            for (const auto& item : as_list(*parsed)) {
                if (!item.is_object()) continue;
                auto port = upper_ascii(text_or(item, "PortName", ""));
                if (port.empty() || contains(port, "PORTPROMPT") || port == "FILE" ||
                    port == "NUL" || contains(port, "XPS") || contains(port, "FAX"))
                    continue;
                add(std::move(port));
            }
        }
    }
    for (int n = 1; n <= 10; ++n) {
        char usb[16];
        std::snprintf(usb, sizeof usb, "USB%03d", n);
        add(usb);
    }
    for (int n = 1; n <= 10; ++n) add("COM" + std::to_string(n));
    std::sort(ports.begin(), ports.end());
    Json out = Json::array();
    for (auto& port : ports) out.push_back(std::move(port));
    return out;
}

Result<Json> scan_printer_ports() {
    auto run = run_powershell_hidden("Get-Printer | Select-Object PortName | ConvertTo-Json");
    if (run.exit_code != 0) return printer_ports_from_powershell(std::nullopt);
    return printer_ports_from_powershell(run.out);
}

Result<std::vector<std::string>> lan_scan_hosts(const std::string& local_address) {
    std::vector<unsigned> parts;
    std::string_view rest = local_address;
    for (;;) {
        auto dot = rest.find('.');
        unsigned value = 0;
        if (parse_unsigned(rest.substr(0, dot), 255, value)) parts.push_back(value);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 4)
        return fail("Could not determine LAN from local IP '" + local_address +
                    "'. Connect this PC to Wi\u2011Fi/Ethernet first.");
    const std::string prefix = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                               std::to_string(parts[2]) + ".";
    const std::string own = prefix + std::to_string(parts[3]);
    std::vector<std::string> hosts;
    hosts.reserve(254);
    for (int n = 1; n <= 254; ++n) {
        std::string host = prefix + std::to_string(n);
        if (host != own) hosts.push_back(std::move(host));
    }
    return hosts;
}

Result<Json> scan_escpos_network_printers(const NetworkScanOptions& options) {
    auto local = options.local_address ? options.local_address() : local_ipv4_address();
    const std::string address = local ? *local : std::string("192.168.1.1");
    auto hosts = QRN_TRY(lan_scan_hosts(address));

    namespace asio = boost::asio;
    using asio::ip::tcp;
    std::vector<std::string> found;
    try {
        // One thread drives every probe: each is a socket with its own deadline timer.
        asio::io_context io(1);
        struct Probe {
            explicit Probe(asio::io_context& io) : socket(io), deadline(io) {}
            tcp::socket socket;
            asio::steady_timer deadline;
        };
        std::vector<std::unique_ptr<Probe>> probes;
        probes.reserve(hosts.size());
        for (const auto& host : hosts) {
            auto& probe = *probes.emplace_back(std::make_unique<Probe>(io));
            tcp::endpoint endpoint(asio::ip::make_address_v4(host), kRawPrinterPort);
            boost::system::error_code opened;
            open_cloexec(probe.socket, tcp::v4(), opened);
            if (opened) continue;  // out of descriptors: that host is not probed
            probe.deadline.expires_after(options.connect_limit);
            probe.deadline.async_wait([&probe](boost::system::error_code ec) {
                boost::system::error_code ignored;
                if (!ec) probe.socket.close(ignored);  // time is up: the connect ends as aborted
            });
            probe.socket.async_connect(endpoint,
                                       [&probe, &found, &host](boost::system::error_code ec) {
                                           probe.deadline.cancel();
                                           if (ec) return;
                                           found.push_back(host);
                                           boost::system::error_code ignored;
                                           probe.socket.close(ignored);
                                       });
        }
        io.run();
    } catch (const std::exception& e) {
        return fail(std::string("Network scan task failed: ") + e.what());
    }

    std::sort(found.begin(), found.end());
    Json printers = Json::array();
    for (const auto& host : found) {
        printers.push_back(Json{{"name", "Kitchen printer " + host},
                                {"port", host + ":" + std::to_string(kRawPrinterPort)},
                                {"host", host},
                                {"tcpPort", kRawPrinterPort},
                                {"connection", "ethernet"},
                                {"driver", "ESC/POS raw"}});
    }
    return printers;
}

}  // namespace qrn
