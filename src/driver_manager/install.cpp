/*
 * Installs drivers by handing a request to the device source and wording the outcome.
 * install_device_driver does the one real call; install_hardware_driver wraps it for a single
 * device, and install_report_line calls it only when the status allows. auto_install_all_drivers
 * scans once and runs that line for each device in turn.
 */
#include "driver_manager/install.hpp"

#include "driver_manager/catalog.hpp"
#include "driver_manager/scan.hpp"

namespace qrn {

namespace {

std::string device_name(const DeviceInfo& device) {
    return device.vendor_name + " " + device.product_name;
}

}  // namespace

// The boolean after the connection type records whether a driver is known at all, which an empty
// script alone cannot tell: a generic driver has no script either.
Result<void> install_device_driver(platform::DeviceSource& source, const DeviceInfo& device) {
    platform::DriverRequest request{device.vendor_id,
                                    device.product_id,
                                    device.vendor_name,
                                    device.product_name,
                                    device.device_type,
                                    device.connection_type,
                                    device.driver_info.has_value()};
    if (device.driver_info) request.installation_script = device.driver_info->installation_script;
    return source.install_driver(request);
}

Result<Json> install_hardware_driver(platform::DeviceSource& source, const DeviceInfo& device) {
    // The caller's device is const, so its driver_status is unchanged after a success; a new scan
    // is needed to see the effect.
    if (auto done = install_device_driver(source, device); !done)
        return fail("Failed to install driver: " + done.error());
    return Json("Driver installed successfully for " + device_name(device));
}

// A failure becomes text in the returned line and not an error, which is what lets the loop over
// all devices carry on.
std::string install_report_line(platform::DeviceSource& source, const DeviceInfo& device) {
    using Kind = DriverStatus::Kind;
    const auto name = device_name(device);
    switch (device.driver_status.kind) {
        case Kind::Installed:
            return "✅ Driver already installed for " + name;
        // An outdated driver takes the same path as one not yet installed.
        case Kind::Available:
        case Kind::NeedsUpdate:
            if (auto done = install_device_driver(source, device); !done)
                return "❌ Failed to install driver for " + name + ": " + done.error();
            return "✅ Driver installed for " + name;
        case Kind::Error:
            return "❌ Driver error for " + name + ": " + device.driver_status.message;
        // An installation already under way is not started again; it shares the closing line with
        // NotAvailable.
        case Kind::NotAvailable:
        case Kind::Installing:
            break;
    }
    return "⚠️  No driver available for " + name;
}

Result<Json> auto_install_all_drivers(platform::DeviceSource& source) {
    Json lines = Json::array();
    for (const auto& device : scan_devices(source, DriverCatalog{}))
        lines.push_back(install_report_line(source, device));
    return lines;
}

}  // namespace qrn
