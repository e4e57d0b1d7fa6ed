#pragma once

// The Windows road's printers: Get-Printer and Get-PrinterPort answers, direct writes to the
// "\\.\USB001" device namespace, and RAW jobs through winspool.drv, all through PowerShell.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/printer_spooler.hpp"

namespace qrn::platform::windows {

struct SpoolerSettings {
    // Windows needs time before a printer the test page has just added shows up.
    std::chrono::milliseconds registration_wait{3000};
    std::chrono::milliseconds verification_wait{500};
    std::chrono::milliseconds after_fallback_add_wait{2000};
    std::chrono::milliseconds after_direct_write_wait{500};
};

class WindowsSpooler final : public PrinterSpooler {
  public:
    explicit WindowsSpooler(SpoolerSettings settings = {}) : settings_(settings) {}

    Result<std::string> default_receipt_port() override { return std::string("USB001"); }
    Result<Json> list_printers() override;
    Json printer_ports() override;
    std::optional<std::string> printer_on_port(const std::string& port, PortMatch match) override;
    std::string device_path(const std::string& port) override;
    std::expected<void, SpoolFailure> send_raw(const std::string& printer, const std::string& port,
                                               const Bytes& bytes) override;
    Result<void> print_label(const std::string& printer, const Bytes& bytes) override;
    Result<void> print_test_page(const std::string& port, const Bytes& page) override;

  private:
    SpoolerSettings settings_;
};

// What the list and port stages make of Get-Printer's answer (undecoded output).
Result<Json> printers_from_powershell(std::string_view output);
// nullopt: PowerShell failed.
Json printer_ports_from_powershell(std::optional<std::string_view> output);

}  // namespace qrn::platform::windows
