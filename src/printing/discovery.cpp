/*
 * Finds printers and ports for a settings screen to offer. The installed printers and the port
 * list come straight from the spooler, while connection types are guessed from names alone. The
 * network scan works out the neighbours of the local address, tries to connect to all of them at
 * once and reports those that accept. It sends them no data, so an entry means an open port 9100,
 * not a confirmed printer.
 */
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
#include "printing/escpos_text.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

constexpr std::uint16_t kRawPrinterPort = 9100;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// inet_pton accepts just the full four-part form, so "192.168.1" is refused. It reads a terminated
// string, hence std::string and not a view.
bool is_dotted_ipv4(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

std::string guess_printer_connection(std::string_view port, std::string_view name) {
    const std::string p = lower_for_ascii_match(port);
    const std::string n = lower_for_ascii_match(name);
    // The order of the tests decides. "COM1:" holds a colon, which would count as network further
    // down, but it is answered as serial here; a COM port whose printer name mentions Bluetooth is
    // serial too.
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

Json with_standard_ports(std::vector<std::string> ports) {
    // Skips names already in the list, so a COM3 supplied by the caller appears once.
    auto add = [&](std::string port) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(std::move(port));
    };
    for (int n = 1; n <= 10; ++n) {
        char usb[16];
        std::snprintf(usb, sizeof usb, "USB%03d", n);
        add(usb);
    }
    for (int n = 1; n <= 10; ++n) add("COM" + std::to_string(n));
    // Text order puts COM10 between COM1 and COM2, while the zero-padded USB names stay in numeric
    // order.
    std::sort(ports.begin(), ports.end());
    Json out = Json::array();
    for (auto& port : ports) out.push_back(std::move(port));
    return out;
}

Result<Json> list_windows_printers(platform::PrinterSpooler& spooler) {
    return spooler.list_printers();
}

Result<Json> scan_printer_ports(platform::PrinterSpooler& spooler) {
    return spooler.printer_ports();
}

Result<std::vector<std::string>> lan_scan_hosts(const std::string& local_address) {
    std::vector<unsigned> parts;
    std::string_view rest = local_address;
    for (;;) {
        auto dot = rest.find('.');
        unsigned value = 0;
        // Pieces that do not parse are left out, so the count below falls short of four for text
        // such as "localhost".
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
        // The handlers keep references to the probes, so each has its own allocation and stays
        // until io.run() is done. Declared after io, they are also destroyed before it, as sockets
        // and timers require.
        std::vector<std::unique_ptr<Probe>> probes;
        probes.reserve(hosts.size());
        for (const auto& host : hosts) {
            auto& probe = *probes.emplace_back(std::make_unique<Probe>(io));
            tcp::endpoint endpoint(asio::ip::make_address_v4(host), kRawPrinterPort);
            boost::system::error_code opened;
            open_cloexec(probe.socket, tcp::v4(), opened);
            if (opened) continue;  // out of descriptors: that host is not probed
            probe.deadline.expires_after(options.connect_limit);
            // Cancelling the timer also calls this handler, but with an error set, so only a
            // deadline that really passed closes the socket.
            probe.deadline.async_wait([&probe](boost::system::error_code ec) {
                boost::system::error_code ignored;
                if (!ec) probe.socket.close(ignored);  // time is up: the connect ends as aborted
            });
            probe.socket.async_connect(endpoint,
                                       [&probe, &found, &host](boost::system::error_code ec) {
                                           // Without this, io.run() would wait for the timer to
                                           // run out even after the connect had finished.
                                           probe.deadline.cancel();
                                           if (ec) return;
                                           // No lock is needed, because all handlers run on the
                                           // thread that calls io.run(). The reference to host
                                           // stays valid since hosts is not changed after the loop
                                           // starts.
                                           found.push_back(host);
                                           boost::system::error_code ignored;
                                           probe.socket.close(ignored);
                                       });
        }
        // Returns when no connect or timer is pending. The probes wait side by side, so the limit
        // (180 ms by default) applies to all of them together, not once per host.
        io.run();
    } catch (const std::exception& e) {
        return fail(std::string("Network scan task failed: ") + e.what());
    }

    // Hosts were added in the order they answered; sorting makes the list repeatable. It is text
    // order, so .10 comes before .9, and no hits give an empty array.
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
