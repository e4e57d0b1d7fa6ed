/*
 * Builds the device list in two passes. The first turns attached USB devices into entries, from
 * the catalogue or as generic serial lines, and appends printers stage by stage when their name is
 * not listed yet. The second walks the finished list and sets each driver status by device type,
 * asking the source about printers and using the node flags for readers, scanners, scales and cash
 * drawers. Those flags are matched to entries by index, so between the passes the list may only
 * grow at its end.
 */
#include "driver_manager/scan.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace qrn {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The status set here lasts only for callers of list_printer_devices; scan_devices replaces it.
DeviceInfo printer_device(const platform::FoundPrinter& p, const std::string& system) {
    return DeviceInfo{
        "Unknown",
        "Unknown",
        p.vendor_name,
        p.name,
        "printer",
        p.connection,
        {p.installed ? DriverStatus::Kind::Installed : DriverStatus::Kind::Available},
        DriverInfo{p.driver_name, "unknown", std::nullopt, std::nullopt, {"usb"}, {system}}};
}

std::vector<DeviceInfo> printer_devices(const std::vector<platform::FoundPrinter>& printers,
                                        const std::string& system) {
    std::vector<DeviceInfo> out;
    for (const auto& p : printers) out.push_back(printer_device(p, system));
    return out;
}

void merge(std::vector<DeviceInfo>& list, std::vector<DeviceInfo> batch) {
    // Names are gathered before the batch is walked, so a printer is held against earlier entries,
    // USB ones included, and not against its own batch.
    std::vector<std::string> seen;
    for (const auto& d : list) seen.push_back(d.product_name);
    for (auto& d : batch) {
        bool known = std::ranges::any_of(seen, [&](const std::string& s) {
            return equal_ignoring_ascii_case(s, d.product_name);
        });
        if (!known) list.push_back(std::move(d));
    }
}

// A USB serial line outside the catalogue (a payment terminal, most often): usable as soon as the
// kernel made its tty.
DeviceInfo serial_device(const platform::UsbDevice& usb, const DriverCatalog& catalog) {
    // The catalogue must hold a "generic_serial" driver, since at() does not tolerate a missing
    // key.
    return DeviceInfo{ascii_upper(usb.vendor_id),
                      ascii_upper(usb.product_id),
                      usb.manufacturer.empty() ? "Generic" : usb.manufacturer,
                      usb.product.empty() ? "USB Serial Device" : usb.product,
                      "serial_device",
                      "serial",
                      {DriverStatus::Kind::Installed},
                      catalog.generic_drivers.at("generic_serial")};
}

}  // namespace

std::vector<DeviceInfo> list_printer_devices(platform::DeviceSource& source) {
    return printer_devices(source.printers(), source.system());
}

std::vector<DeviceInfo> scan_devices(platform::DeviceSource& source, const DriverCatalog& catalog) {
    std::vector<DeviceInfo> devices;
    std::vector<bool> has_node;  // the kernel made a node for it: its driver is bound
    for (const auto& usb : source.usb_devices()) {
        const bool node = !usb.hidraw.empty() || !usb.tty.empty() || !usb.printer.empty();
        auto known = std::ranges::find_if(catalog.known_devices, [&](const auto& entry) {
            return ascii_lower(entry.second.vendor_id) == ascii_lower(usb.vendor_id) &&
                   ascii_lower(entry.second.product_id) == ascii_lower(usb.product_id);
        });
        // A catalogue match goes first, so a known device with a tty keeps its own type; one with
        // neither match nor tty is left out.
        if (known != catalog.known_devices.end())
            devices.push_back(known->second);
        else if (!usb.tty.empty())
            devices.push_back(serial_device(usb, catalog));
        else
            continue;
        // Reached only when an entry was added, which keeps has_node[i] beside devices[i].
        has_node.push_back(node);
    }
    const auto system = source.system();
    merge(devices, list_printer_devices(source));
    for (const auto& batch : source.more_printers()) merge(devices, printer_devices(batch, system));

    using Kind = DriverStatus::Kind;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto& device = devices[i];
        // Merged printers lie past the end of has_node: with 2 USB entries and 3 printers, indices
        // 2 to 4 give false without a read out of range.
        const bool node = i < has_node.size() && has_node[i];
        if (device.device_type == "printer") {
            device.driver_status = {
                source.printer_installed(device.product_name) ? Kind::Installed : Kind::Available};
        } else if (device.device_type == "serial_device") {
            device.driver_status = {Kind::Installed};
        } else if (std::ranges::any_of(std::array<std::string_view, 4>{"card_reader", "scanner",
                                                                       "scale", "cash_drawer"},
                                       [&](auto t) { return device.device_type == t; })) {
            device.driver_status = {node ? Kind::Installed : Kind::Available};
        } else {
            device.driver_status = {Kind::NotAvailable};
        }
    }
    return devices;
}

}  // namespace qrn
