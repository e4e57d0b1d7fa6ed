#include "driver_manager/scan.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/text.hpp"
#include "powershell/powershell.hpp"

namespace qrn {

namespace {

// "microsoft print" last: the Win32_Printer stage tests driver names for the first four only.
constexpr std::array<std::string_view, 5> kVirtualPrinterWords = {"onenote", "xps", "pdf", "fax",
                                                                  "microsoft print"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return contains(text, w); });
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The standard output of a query that ran; nothing when it failed.
std::optional<std::string> query_output(std::string_view script) {
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return std::nullopt;
    return std::move(run.out);
}

// A query's answer as a list of JSON values; nothing when it was blank or not JSON.
std::optional<Json> json_list(std::string_view out) {
    auto text = trim(utf8_lossy(out));
    if (text.empty()) return std::nullopt;
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    // PowerShell writes a single result as an object rather than a list of one.
    if (parsed->is_array()) return std::move(*parsed);
    if (parsed->is_object()) return Json::array({std::move(*parsed)});
    return Json::array();
}

std::string text_or(const Json& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

DriverInfo windows_driver(std::string name) {
    return DriverInfo{std::move(name), "unknown", std::nullopt, std::nullopt, {"usb"}, {"windows"}};
}

DeviceInfo windows_printer(std::string name, std::string connection, DriverStatus status,
                           std::string vendor_name, std::string driver_name) {
    return DeviceInfo{"Unknown",
                      "Unknown",
                      std::move(vendor_name),
                      std::move(name),
                      "printer",
                      std::move(connection),
                      status,
                      windows_driver(std::move(driver_name))};
}

std::string connection_of_port(const std::string& lower_port) {
    if (lower_port.starts_with("usb")) return "usb";
    if (lower_port.starts_with("com")) return "serial";
    if (contains(lower_port, "ip_") || contains(lower_port, "tcp")) return "network";
    return "unknown";
}

// A printer of Get-Printer or Win32_Printer; nothing for the virtual ones.
std::optional<DeviceInfo> printer_from(const Json& object, bool test_driver_for_microsoft_print,
                                       DriverStatus status) {
    auto name = text_or(object, "Name", "Printer");
    auto driver = text_or(object, "DriverName", "");
    auto port = text_or(object, "PortName", "");
    std::span<const std::string_view> driver_words = kVirtualPrinterWords;
    if (!test_driver_for_microsoft_print) driver_words = driver_words.first(4);
    if (contains_any(ascii_lower(name), kVirtualPrinterWords) ||
        contains_any(ascii_lower(driver), driver_words))
        return std::nullopt;
    return windows_printer(name, connection_of_port(ascii_lower(port)), status,
                           driver.empty() ? "Generic" : driver,
                           driver.empty() ? "Windows Printer Driver" : driver);
}

void merge(std::vector<DeviceInfo>& list, std::vector<DeviceInfo> batch) {
    std::vector<std::string> seen;
    for (const auto& d : list) seen.push_back(d.product_name);
    for (auto& d : batch) {
        bool known = std::ranges::any_of(seen, [&](const std::string& s) {
            return equal_ignoring_ascii_case(s, d.product_name);
        });
        if (!known) list.push_back(std::move(d));
    }
}

// The devices `build` makes of the objects an answer lists; an unreadable answer lists none.
template <class Build>
std::optional<std::vector<DeviceInfo>> devices_of(std::string_view answer, Build build) {
    auto list = json_list(answer);
    if (!list) return std::nullopt;
    std::vector<DeviceInfo> out;
    for (const auto& object : *list)
        if (std::optional<DeviceInfo> device = build(object)) out.push_back(std::move(*device));
    return out;
}

std::optional<DeviceInfo> pnp_printer(const Json& object) {
    auto name = text_or(object, "FriendlyName", "Printer");
    if (contains_any(ascii_lower(name), kVirtualPrinterWords)) return std::nullopt;
    bool usb = ascii_upper(text_or(object, "InstanceId", "")).starts_with("USB\\VID_");
    bool ok = equal_ignoring_ascii_case(text_or(object, "Status", ""), "OK");
    return windows_printer(name, usb ? "usb" : "unknown",
                           {ok ? DriverStatus::Kind::Installed : DriverStatus::Kind::Available},
                           "Generic", "Windows PnP Printer");
}

std::optional<DeviceInfo> wmi_printer(const Json& object) {
    bool offline =
        object.is_object() && object.contains("WorkOffline") && object["WorkOffline"] == Json(true);
    return printer_from(object, false,
                        {offline ? DriverStatus::Kind::Available : DriverStatus::Kind::Installed});
}

DriverStatus refreshed_status(const DeviceInfo& device) {
    using Kind = DriverStatus::Kind;
    if (device.device_type == "printer") {
        auto run = run_powershell_hidden("Get-Printer | Where-Object { $_.Name -like '*" +
                                         ps_quote(device.product_name) + "*' }");
        return {run.exit_code == 0 && !trim(utf8_lossy(run.out)).empty() ? Kind::Installed
                                                                         : Kind::Available};
    }
    for (const char* type : {"card_reader", "scanner", "scale", "cash_drawer"})
        if (device.device_type == type) return {Kind::Available};
    return {Kind::NotAvailable};
}

constexpr std::string_view kUsbHubQuery =
    "Get-WmiObject -Class Win32_USBHub | Select-Object DeviceID, Name | Format-Table "
    "-HideTableHeaders";
constexpr std::string_view kPrinterQuery =
    "Get-Printer | Select-Object Name,DriverName,PortName | ConvertTo-Json";
constexpr std::string_view kPortQuery =
    "Get-PrinterPort | Where-Object { $_.Name -like 'USB*' -or $_.Name -like 'COM*' } | "
    "Select-Object Name,Description | ConvertTo-Json";
constexpr std::string_view kPnpQuery =
    "Get-PnpDevice -Class Printer | Select-Object FriendlyName,InstanceId,Status | ConvertTo-Json";
constexpr std::string_view kWmiQuery =
    "Get-WmiObject -Class Win32_Printer | Select-Object "
    "Name,DriverName,PortName,WorkOffline,PrinterStatus | ConvertTo-Json";

}  // namespace

std::vector<DeviceInfo> devices_from_usb_hub_answer(std::string_view answer,
                                                    const DriverCatalog& catalog) {
    std::vector<DeviceInfo> out;
    auto text = utf8_lossy(answer);
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto vid = line.find("VID_");
        if (vid == std::string_view::npos || !contains(line, "PID_")) continue;
        auto amp = line.find('&', vid + 4);
        if (amp == std::string_view::npos) continue;
        // The product ID follows "&PID_"; those five characters are skipped unchecked.
        auto pid = amp + 5;
        if (pid > line.size()) continue;
        auto slash = line.find('\\', pid);
        if (slash == std::string_view::npos) continue;
        auto vendor = ascii_lower(line.substr(vid + 4, amp - vid - 4));
        auto product = ascii_lower(line.substr(pid, slash - pid));
        for (const auto& [key, device] : catalog.known_devices) {
            if (ascii_lower(device.vendor_id) == vendor &&
                ascii_lower(device.product_id) == product) {
                out.push_back(device);
                break;
            }
        }
    }
    return out;
}

std::optional<std::vector<DeviceInfo>> devices_from_printer_answer(std::string_view answer) {
    return devices_of(answer, [](const Json& object) {
        return printer_from(object, true, {DriverStatus::Kind::Installed});
    });
}

std::optional<DeviceInfo> usb_port_from_answer(std::string_view answer) {
    auto ports = json_list(answer);
    if (!ports) return std::nullopt;
    for (const auto& port : *ports) {
        if (!port.is_object() || !port.contains("Name") || !port["Name"].is_string()) continue;
        auto name = port["Name"].get<std::string>();
        if (!ascii_upper(name).starts_with("USB")) continue;  // serial ports are not reported
        auto description = text_or(port, "Description", "");
        auto product = !description.empty() && description != "Yerel Baglanti Noktasi"
                           ? description
                           : "Printer on " + name;
        return windows_printer(product, "usb", DriverStatus{DriverStatus::Kind::Available},
                               "Generic", "Windows USB Port");
    }
    return std::nullopt;
}

std::vector<DeviceInfo> devices_from_pnp_answer(std::string_view answer) {
    return devices_of(answer, pnp_printer).value_or(std::vector<DeviceInfo>{});
}

std::vector<DeviceInfo> devices_from_wmi_answer(std::string_view answer) {
    return devices_of(answer, wmi_printer).value_or(std::vector<DeviceInfo>{});
}

std::vector<DeviceInfo> list_printer_devices() {
    auto answer = query_output(kPrinterQuery);
    if (!answer) return {};
    auto printers = devices_from_printer_answer(*answer);
    if (!printers) return {};
    std::vector<DeviceInfo> out = std::move(*printers);

    auto ports = query_output(kPortQuery);
    if (!ports) return out;
    auto port = usb_port_from_answer(*ports);
    if (port && std::ranges::none_of(
                    out, [](const DeviceInfo& d) { return d.connection_type == "usb"; }))
        out.push_back(std::move(*port));
    return out;
}

std::vector<DeviceInfo> scan_devices(const DriverCatalog& catalog) {
    auto devices = devices_from_usb_hub_answer(query_output(kUsbHubQuery).value_or(""), catalog);
    merge(devices, list_printer_devices());
    merge(devices, devices_from_pnp_answer(query_output(kPnpQuery).value_or("")));
    merge(devices, devices_from_wmi_answer(query_output(kWmiQuery).value_or("")));
    for (auto& device : devices) device.driver_status = refreshed_status(device);
    return devices;
}

}  // namespace qrn
