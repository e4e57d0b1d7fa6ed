#pragma once

// The Linux road's printers: CUPS queues (libcups, IPP to the scheduler CUPS_SERVER names) and the
// USB printer class's device nodes (/dev/usb/lp0) found through udev.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_spooler.hpp"

namespace qrn::platform::linux_road {

class UdevDevices;
struct UdevUsbDevice;

struct CupsQueue {
    std::string name;
    std::string info;  // the queue's description
    std::string make_and_model;
    std::string device_uri;
    int state = 3;  // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = true;
    bool is_default = false;
    std::string state_message;

    bool ready() const { return accepting && state != 5; }
    bool is_virtual() const;
};

struct CupsSettings {
    // How long a job may take from submission to "completed" before it counts as failed.
    std::chrono::milliseconds job_limit{30'000};
    std::chrono::milliseconds poll_every{50};
};

class CupsSpooler final : public PrinterSpooler {
  public:
    explicit CupsSpooler(std::shared_ptr<UdevDevices> devices, CupsSettings settings = {})
        : devices_(std::move(devices)), settings_(settings) {}

    // The scheduler's queues (at most a few hundred); the error is CUPS's.
    Result<std::vector<CupsQueue>> queues();
    // A raw queue (no driver, bytes go to the device as sent) for `device_uri`, enabled and
    // accepting jobs; succeeds once CUPS lists it so.
    Result<void> add_raw_queue(const std::string& name, const std::string& device_uri,
                               const std::string& info);

    Result<std::string> default_receipt_port() override;
    Result<Json> list_printers() override;
    Json printer_ports() override;
    std::optional<std::string> printer_on_port(const std::string& port, PortMatch match) override;
    std::string device_path(const std::string& port) override { return port; }
    std::expected<void, SpoolFailure> send_raw(const std::string& printer, const std::string& port,
                                               const Bytes& bytes) override;
    Result<void> print_label(const std::string& printer, const Bytes& bytes) override;
    Result<void> print_test_page(const std::string& port, const Bytes& page) override;

  private:
    // Submits a raw job and follows it to its end: completed, or a failure with CUPS's reason.
    std::expected<void, SpoolFailure> print_job(const std::string& printer, const Bytes& bytes,
                                                const std::string& title);
    std::shared_ptr<UdevDevices> devices_;
    CupsSettings settings_;
};

// "usb", "serial", "bluetooth", "network", or `other` from a CUPS device URI or a device path.
std::string connection_of_uri(std::string_view uri, std::string_view other);
// A CUPS queue name for a product: letters, digits, "-" and "_" only ("TM-T20_Thermal_Printer").
std::string queue_name_for(std::string_view product_name);
// The CUPS usb backend's address of a device: usb://<maker>/<product>?serial=<serial>.
std::string usb_device_uri(const UdevUsbDevice& device);

}  // namespace qrn::platform::linux_road
