#pragma once

// What the device commands ask of the machine: the USB devices attached, the printers it has
// installed, driver installation, and the serial line of a payment terminal. The records are
// plain facts; the catalogue matching, merging and status rules stay with the device module.

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qrn::platform {

struct UsbDevice {
    std::string vendor_id;  // hexadecimal as the system writes it; compared ignoring case
    std::string product_id;
    std::string manufacturer;  // empty when the device names none
    std::string product;
    // Device nodes the kernel made for it: HID readers and scanners, serial lines, USB printers.
    std::vector<std::string> hidraw;
    std::vector<std::string> tty;
    std::vector<std::string> printer;
};

// A printer the system knows by name (an installed queue), already shaped as a scanned device.
struct FoundPrinter {
    std::string name;         // product_name
    std::string vendor_name;  // "Generic" or the driver
    std::string driver_name;
    std::string connection;  // "usb", "serial", "network", "unknown"
    bool installed = true;   // ready for jobs (Installed), else Available
};

// A device the page asks to make usable, in plain fields.
struct DriverRequest {
    std::string vendor_id;
    std::string product_id;
    std::string vendor_name;
    std::string product_name;
    std::string device_type;
    std::string connection_type;
    bool has_driver_info = false;
    std::optional<std::string> installation_script;  // as the page sent it
};

class DeviceSource {
  public:
    virtual ~DeviceSource() = default;

    // The system the found printers' drivers are for ("windows", "linux").
    virtual std::string system() const = 0;

    virtual std::vector<UsbDevice> usb_devices() = 0;
    // The installed printers: the quick hardware report's whole list and the scan's first
    // printer stage.
    virtual std::vector<FoundPrinter> printers() = 0;
    // Further printer stages of a full scan, each merged by name in turn.
    virtual std::vector<std::vector<FoundPrinter>> more_printers() = 0;
    // Whether a printer of this product name is installed and takes jobs.
    virtual bool printer_installed(const std::string& product_name) = 0;

    virtual Result<void> install_driver(const DriverRequest& device) = 0;

    // The serial lines a terminal with these IDs may answer on, best first; the error is the
    // system's.
    virtual Result<std::vector<std::string>> terminal_ports(const std::string& vendor_id,
                                                            const std::string& product_id) = 0;
};

}  // namespace qrn::platform
