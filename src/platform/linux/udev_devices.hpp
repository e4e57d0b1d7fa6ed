#pragma once

// The Linux road's devices: USB devices and the nodes the kernel made for them, from udev
// (libudev), kept current by a udev monitor; printers and raw queues through CUPS.

#include <mutex>
#include <string>
#include <vector>

#include "platform/device_source.hpp"

struct udev;
struct udev_monitor;

namespace qrn::platform::linux_road {

// A USB device as udev shows it, with what only Linux tells.
struct UdevUsbDevice {
    UsbDevice device;
    std::string serial;
    std::string ieee1284_id;  // the printer's IEEE 1284 device ID, when usblp serves it
    std::string driver;       // the kernel driver bound to its first served interface
};

class UdevDevices final : public DeviceSource {
  public:
    UdevDevices();
    ~UdevDevices() override;
    UdevDevices(const UdevDevices&) = delete;
    UdevDevices& operator=(const UdevDevices&) = delete;

    std::string system() const override { return "linux"; }
    std::vector<UsbDevice> usb_devices() override;
    std::vector<FoundPrinter> printers() override;
    std::vector<std::vector<FoundPrinter>> more_printers() override { return {}; }
    bool printer_installed(const std::string& product_name) override;
    Result<void> install_driver(const DriverRequest& device) override;
    Result<std::vector<std::string>> terminal_ports(const std::string& vendor_id,
                                                    const std::string& product_id) override;

    // The attached USB devices with their details, read again only after udev reported a change.
    std::vector<UdevUsbDevice> attached();
    // The nodes of USB printers whose device ID names ESC/POS as their command set, in order.
    std::vector<std::string> escpos_printer_nodes();

  private:
    std::vector<UdevUsbDevice> enumerate();
    std::mutex lock_;
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    bool have_view_ = false;
    std::vector<UdevUsbDevice> view_;
};

// The CUPS usb backend's address of a device: usb://<maker>/<product>?serial=<serial>.
std::string usb_device_uri(const UdevUsbDevice& device);

}  // namespace qrn::platform::linux_road
