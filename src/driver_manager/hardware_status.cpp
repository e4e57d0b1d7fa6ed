/*
 * Turns a list of scanned devices into the presence report, and answers three related queries as
 * JSON. hardware_status_of looks up the first device of each type and lets present_or_absent fill
 * its slot, then applies the special rules for the cash drawer and the payment terminal. The query
 * functions build a fresh DriverCatalog where they need one, and no state is held between calls.
 */
#include "driver_manager/hardware_status.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/text.hpp"

namespace qrn {

namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The pointer refers into devices and is valid only while that vector lives unchanged. With
// several devices of one type the earliest in the list is reported; null means there is none.
const DeviceInfo* first_of_type(const std::vector<DeviceInfo>& devices, std::string_view type) {
    auto it = std::ranges::find(devices, type, &DeviceInfo::device_type);
    return it == devices.end() ? nullptr : &*it;
}

std::optional<std::string> driver_name(const DeviceInfo& device) {
    if (!device.driver_info) return std::nullopt;
    return device.driver_info->name;
}

// default_name is used only when device is null. A present device is "ready" whatever its driver
// status; only the terminal slot looks at that.
HardwareDevice present_or_absent(const DeviceInfo* device, std::string default_name) {
    HardwareDevice d;
    if (device == nullptr) {
        d.name = std::move(default_name);
        d.status = "disconnected";
        return d;
    }
    d.connected = true;
    d.name = device->product_name;
    d.driver = driver_name(*device);
    d.connection = device->connection_type;
    d.status = "ready";
    return d;
}

// A card reader qualifies whatever its name; other devices need one of the words in their vendor
// or product name. A vendor "PAX" with product "A920" becomes "pax a920" and matches "pax".
bool looks_like_terminal(const DeviceInfo& device) {
    // Words must be in lower case, since they are compared with lowered text, and they match
    // anywhere in it.
    static constexpr std::array<std::string_view, 5> kWords = {"terminal", "verifone", "ingenico",
                                                               "pax", "worldpay"};
    const std::string text = ascii_lower(device.vendor_name + " " + device.product_name);
    return device.device_type == "card_reader" ||
           std::ranges::any_of(kWords, [&](auto w) { return text.find(w) != std::string::npos; });
}

}  // namespace

Json HardwareDevice::to_json() const {
    return Json{{"connected", connected},
                {"name", name},
                {"driver", or_null(driver)},
                {"connection", or_null(connection)},
                {"status", status},
                {"paper_level", or_null(paper_level)},
                {"last_print", or_null(last_print)},
                {"last_opened", or_null(last_opened)},
                {"supported_cards", or_null(supported_cards)},
                {"scan_mode", or_null(scan_mode)}};
}

Json HardwareStatus::to_json() const {
    return Json{{"printer", printer.to_json()},
                {"cash_drawer", cash_drawer.to_json()},
                {"card_reader", card_reader.to_json()},
                {"pos_terminal", pos_terminal ? pos_terminal->to_json() : Json(nullptr)},
                {"barcode_scanner", barcode_scanner.to_json()},
                {"scale", scale.to_json()}};
}

// Slots are filled independently, so one device can appear in two: a card reader fills card_reader
// and, if no earlier device qualifies, pos_terminal as well.
HardwareStatus hardware_status_of(const std::vector<DeviceInfo>& devices) {
    HardwareStatus report;
    const DeviceInfo* printer = first_of_type(devices, "printer");
    const DeviceInfo* card_reader = first_of_type(devices, "card_reader");
    report.printer = present_or_absent(printer, "Printer");
    report.barcode_scanner =
        present_or_absent(first_of_type(devices, "scanner"), "Barcode Scanner");
    // Set even when no scanner is present, unlike supported_cards below, which needs a reader.
    report.barcode_scanner.scan_mode = "continuous";
    report.card_reader = present_or_absent(card_reader, "Card Reader");
    if (card_reader != nullptr) report.card_reader.supported_cards = {"Visa", "MasterCard", "Amex"};
    report.scale = present_or_absent(first_of_type(devices, "scale"), "Digital Scale");

    // Without a drawer of its own, the drawer is taken to hang on the receipt printer.
    const DeviceInfo* drawer = first_of_type(devices, "cash_drawer");
    report.cash_drawer = present_or_absent(drawer, "Cash Drawer");
    // A detected drawer keeps its own name and connection; only its missing driver is filled in,
    // and only if there is a printer.
    if (drawer != nullptr && !drawer->driver_info && printer != nullptr)
        report.cash_drawer.driver = "RJ11";
    // The name stays "Cash Drawer" from present_or_absent. With neither drawer nor printer, the
    // slot remains "disconnected".
    if (drawer == nullptr && printer != nullptr) {
        report.cash_drawer.connected = true;
        report.cash_drawer.driver = "RJ11";
        report.cash_drawer.connection = "printer-port";
        report.cash_drawer.status = "ready";
    }

    // Takes the first match in list order. Without one, pos_terminal stays empty and is written as
    // null, while the other slots report "disconnected".
    auto terminal = std::ranges::find_if(devices, looks_like_terminal);
    if (terminal != devices.end()) {
        HardwareDevice t;
        t.connected = true;
        t.name = terminal->vendor_name + " " + terminal->product_name;
        t.driver = driver_name(*terminal);
        t.connection = terminal->connection_type;
        // Only Installed counts as ready; NeedsUpdate, for instance, gives "needs_driver" although
        // the terminal is connected.
        t.status = terminal->driver_status.kind == DriverStatus::Kind::Installed ? "ready"
                                                                                 : "needs_driver";
        t.supported_cards = {"Visa", "Mastercard", "Contactless"};
        report.pos_terminal = std::move(t);
    }
    return report;
}

Result<Json> check_hardware_status(platform::DeviceSource& source, std::optional<bool> full) {
    // An absent flag counts as false, so the report then covers just what list_printer_devices
    // returns. A type missing from that list shows as disconnected, except that a printer still
    // implies a drawer.
    auto devices =
        full.value_or(false) ? scan_devices(source, DriverCatalog{}) : list_printer_devices(source);
    return hardware_status_of(devices).to_json();
}

Result<Json> check_driver_status(platform::DeviceSource& source) {
    Json labels = Json::object();
    // The vendor and product name form the key, so two identical devices share one entry and the
    // later label replaces the earlier.
    for (const auto& device : scan_devices(source, DriverCatalog{}))
        labels[device.vendor_name + " " + device.product_name] =
            std::string(device.driver_status.label());
    return labels;
}

Result<Json> get_device_recommendations(const std::string& device_type) {
    Json out = Json::array();
    // The temporary catalogue lives for the whole loop because the range is bound directly to its
    // member; a function call in between could lose that. An unknown type gives an empty array,
    // not an error, and the order of results is unspecified.
    for (const auto& [key, device] : DriverCatalog{}.known_devices)
        if (device.device_type == device_type) out.push_back(device.to_json());
    return out;
}

}  // namespace qrn
