/*
 * Declares the PrinterSpooler that joins CUPS queues with USB printer nodes. It holds only the
 * shared udev view and the job limits, both set at construction.
 */
#pragma once

// The Linux road's printers: CUPS queues and the USB printer class's device nodes (/dev/usb/lp0)
// found through udev.

#include <memory>
#include <string>

#include "platform/linux/cups.hpp"
#include "platform/printer_spooler.hpp"

namespace qrn::platform::linux_road {

// The forward declaration is enough because this header only holds a shared_ptr to the class; code
// that calls it needs the full definition.
class UdevDevices;

class CupsSpooler final : public PrinterSpooler {
  public:
    explicit CupsSpooler(std::shared_ptr<UdevDevices> devices, CupsJobLimits limits = {})
        : devices_(std::move(devices)), limits_(limits) {}

    Result<std::string> default_receipt_port() override;
    Result<Json> list_printers() override;
    Json printer_ports() override;
    std::optional<std::string> printer_on_port(const std::string& port, PortMatch match) override;
    // A port is already a usable path or queue name here, so it needs no translation.
    std::string device_path(const std::string& port) override { return port; }
    std::expected<void, SpoolFailure> send_raw(const std::string& printer, const std::string& port,
                                               const Bytes& bytes) override;
    Result<void> print_label(const std::string& printer, const Bytes& bytes) override;
    Result<void> print_test_page(const std::string& port, const Bytes& page) override;

  private:
    // May be null: the methods then work with CUPS queues alone.
    std::shared_ptr<UdevDevices> devices_;
    CupsJobLimits limits_;
};

}  // namespace qrn::platform::linux_road
