/*
 * Fills the driver catalogue from a compiled-in table. The DriverCatalog constructor turns each
 * KnownDevice row into a DeviceInfo with its DriverInfo nested inside, then adds the generic
 * drivers, which belong to no particular device. installation_script searches only the device
 * entries and gives back the catalogue's own string. Supporting another model means adding a table
 * row.
 */
#include "driver_manager/catalog.hpp"

namespace qrn {

namespace {

// Filled at run time, unlike the constexpr table below, so no other file's static initialiser
// should build a DriverCatalog: it might run before this list has its contents.
const std::vector<std::string> kAllSystems = {"windows", "linux", "macos"};

// The vendors' driver download pages.
constexpr const char* kEpsonDownloads = "https://download.epson-biz.com/modules/pos/";
constexpr const char* kStarDownloads = "https://starmicronics.com/support/";
constexpr const char* kMagtekDownloads = "https://www.magtek.com/support";
constexpr const char* kZebraDownloads = "https://www.zebra.com/us/en/support-downloads.html";
constexpr const char* kMettlerDownloads =
    "https://www.mt.com/us/en/home/library/software-downloads.html";

// One table row. Plain character pointers allow the table to be constexpr; the constructor copies
// them into owning strings. key becomes the map key, and requirement becomes a one-element
// requirements list.
struct KnownDevice {
    const char* key;
    const char* vendor_id;
    const char* product_id;
    const char* vendor_name;
    const char* product_name;
    const char* device_type;
    const char* driver_name;
    const char* version;
    const char* download_url;
    const char* script;
    const char* requirement;
};

// Keys must be unique: emplace keeps the first entry for a key and silently drops a later one.
// Values are matched to fields by position, so a new field has to be added to the struct and to
// every row in the same place.
constexpr KnownDevice kKnownDevices[] = {
    {"Epson TM-T20", "04B8", "0202", "Epson", "TM-T20 Thermal Printer", "printer",
     "Epson ESC/POS Driver", "2.0.0", kEpsonDownloads, "install_epson_driver.sh", "usb"},
    {"Star TSP100", "0519", "0001", "Star Micronics", "TSP100 Thermal Printer", "printer",
     "Star ESC/POS Driver", "1.5.0", kStarDownloads, "install_star_driver.sh", "usb"},
    {"MagTek MSR605", "0801", "0001", "MagTek", "MSR605 Card Reader", "card_reader",
     "MagTek HID Driver", "3.0.0", kMagtekDownloads, "install_magtek_driver.sh", "hidapi"},
    {"Symbol LS2208", "05E0", "1200", "Symbol Technologies", "LS2208 Barcode Scanner", "scanner",
     "Symbol HID Driver", "2.1.0", kZebraDownloads, "install_symbol_driver.sh", "hidapi"},
    {"Mettler Toledo PS60", "0922", "8001", "Mettler Toledo", "PS60 Digital Scale", "scale",
     "Mettler Toledo HID Driver", "1.8.0", kMettlerDownloads, "install_mettler_driver.sh",
     "hidapi"},
};

}  // namespace

DriverCatalog::DriverCatalog() {
    for (const auto& k : kKnownDevices) {
        // Each entry gets connection type "usb" and a default DriverStatus, whose kind is
        // Available; this describes the catalogue entry, not an attached device.
        known_devices.emplace(k.key,
                              DeviceInfo{k.vendor_id, k.product_id, k.vendor_name, k.product_name,
                                         k.device_type, "usb", DriverStatus{},
                                         DriverInfo{k.driver_name,
                                                    k.version,
                                                    k.download_url,
                                                    k.script,
                                                    {k.requirement},
                                                    kAllSystems}});
    }
    // Generic drivers have neither a download address nor a script, hence the two empty optionals.
    auto generic = [](const char* name, const char* requirement) {
        return DriverInfo{name, "1.0.0", std::nullopt, std::nullopt, {requirement}, kAllSystems};
    };
    generic_drivers.emplace("generic_usb_hid", generic("Generic USB HID Driver", "hidapi"));
    generic_drivers.emplace("generic_serial", generic("Generic Serial Driver", "serialport"));
    generic_drivers.emplace("generic_bluetooth", generic("Generic Bluetooth Driver", "bluetooth"));
}

// An empty optional never equals a name, so a driver without a script cannot match. The order of
// the map does not affect the result, since every match has the same text as name.
std::optional<std::string> DriverCatalog::installation_script(std::string_view name) const {
    for (const auto& [key, device] : known_devices)
        if (device.driver_info && device.driver_info->installation_script == name)
            return device.driver_info->installation_script;
    return std::nullopt;
}

}  // namespace qrn
