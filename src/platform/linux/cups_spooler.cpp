/*
 * Finds receipt and label printers and sends raw bytes to them, through a device node or a CUPS
 * queue. A port that starts with "/" is a device node and is written directly with DeviceWriter;
 * other ports are matched to a queue by device URI or name. Queue jobs go through print_raw_job,
 * which follows them to their end under the limits held in limits_. Queues are listed afresh from
 * the scheduler on each call, and nodes come from devices_ when there is one.
 */
#include "platform/linux/cups_spooler.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/linux/udev_devices.hpp"
#include "printing/transport.hpp"

namespace qrn::platform::linux_road {

// The result is a node path or a queue name, and a connected USB ESC/POS printer wins over the
// CUPS default.
Result<std::string> CupsSpooler::default_receipt_port() {
    if (devices_) {
        auto nodes = devices_->escpos_printer_nodes();
        if (!nodes.empty()) return nodes.front();
    }
    // A scheduler error counts as an empty list here, so the caller gets the message below instead
    // of CUPS's own.
    if (auto listed = cups_queues())
        for (const auto& q : *listed)
            if (q.is_default) return q.name;
    return fail(
        "No receipt printer found: no USB ESC/POS printer is connected and CUPS has no default "
        "printer. Please select a printer in Hardware Status → Print Settings.");
}

Result<Json> CupsSpooler::list_printers() {
    auto listed = cups_queues();
    if (!listed) return fail("Listing CUPS printers failed: " + listed.error());
    Json out = Json::array();
    for (const auto& q : *listed) {
        if (q.is_virtual()) continue;
        // The status tests run in order of weight: a stopped queue that also rejects jobs reads
        // "stopped", and one still printing that rejects new jobs reads "rejecting".
        out.push_back(Json{{"name", q.name},
                           {"port", q.device_uri},
                           {"driver", q.make_and_model},
                           {"connection", connection_of_uri(q.device_uri, "other")},
                           {"default", q.is_default},
                           {"status", q.state == 5   ? "stopped"
                                      : !q.accepting ? "rejecting"
                                      : q.state == 4 ? "printing"
                                                     : "idle"}});
    }
    return out;
}

Json CupsSpooler::printer_ports() {
    std::vector<std::string> ports;
    if (devices_)
        for (const auto& usb : devices_->attached()) {
            ports.insert(ports.end(), usb.device.printer.begin(), usb.device.printer.end());
            ports.insert(ports.end(), usb.device.tty.begin(), usb.device.tty.end());
        }
    if (auto listed = cups_queues())
        for (const auto& q : *listed)
            if (!q.is_virtual()) ports.push_back(q.name);
    // unique only drops neighbours that are equal, so the names must be sorted first.
    std::ranges::sort(ports);
    auto [first, last] = std::ranges::unique(ports);
    ports.erase(first, last);
    Json out = Json::array();
    for (auto& p : ports) out.push_back(std::move(p));
    return out;
}

// Returns the first matching queue's name. Nothing comes back both when no queue matches and when
// CUPS gives no list.
std::optional<std::string> CupsSpooler::printer_on_port(const std::string& port, PortMatch match) {
    auto listed = cups_queues();
    if (!listed) return std::nullopt;
    auto same = [&](const std::string& a) {
        return match == PortMatch::Exact ? a == port : ascii_lower(a) == ascii_lower(port);
    };
    // The port is a queue's device URI, or the queue's own name.
    for (const auto& q : *listed)
        if (!q.is_virtual() && (same(q.device_uri) || same(q.name))) return q.name;
    return std::nullopt;
}

std::expected<void, SpoolFailure> CupsSpooler::send_raw(const std::string& printer,
                                                        const std::string& port,
                                                        const Bytes& bytes) {
    if (port.starts_with("/")) {
        auto device = DeviceWriter::open(port);
        if (device) {
            auto written = device->write_all(bytes);
            if (written) return {};
            // Once the node has opened, a failed write ends the attempt. Part of the receipt may
            // already be on paper, and sending it to the queue as well could print it twice.
            return std::unexpected(SpoolFailure{"Print failed: " + port + ": " + written.error()});
        }
        // Only a node that does not open leads to the queue, and the log line keeps the reason,
        // which the result no longer carries.
        log_stderr("[print_receipt] " + port + " does not open (" + device.error() +
                   "), trying the CUPS queue " + printer);
    }
    return print_raw_job(printer, bytes, "Quorvane Receipt", limits_);
}

Result<void> CupsSpooler::print_label(const std::string& printer, const Bytes& bytes) {
    auto printed = print_raw_job(printer, bytes, "Quorvane Label", limits_);
    if (!printed) return fail(printed.error().message);
    return {};
}

Result<void> CupsSpooler::print_test_page(const std::string& port, const Bytes& page) {
    if (port.starts_with("/")) {
        auto device = DeviceWriter::open(port);
        // Unlike send_raw there is no fallback to a queue, so a good result means that this very
        // port took the page.
        if (!device) return fail("Could not open printer port '" + port + "': " + device.error());
        return device->write_all(page);
    }
    auto printer = printer_on_port(port, PortMatch::Exact);
    if (!printer)
        return fail("No physical printer found on port '" + port +
                    "'. Please select a physical printer from Hardware Status → Print Settings.");
    auto printed = print_raw_job(*printer, page, "Quorvane Test Print", limits_);
    if (!printed) return fail(printed.error().message);
    return {};
}

}  // namespace qrn::platform::linux_road
