// The window host runs under the user's locale. Under Turkish, the C library maps "I" to a dotless
// ı and "i" to a dotted İ (neither fits a byte, so each stays as it was) and writes "12,50": every
// case mapping and number the host reads or writes must not notice.

#include <gtest/gtest.h>

#include <functional>

#include "driver_manager/hardware_status.hpp"
#include "driver_manager/scan.hpp"
#include "payments/terminal.hpp"
#include "payments/teya.hpp"
#include "platform/system_probe.hpp"
#include "printing/discovery.hpp"
#include "support/comma_locale.hpp"

using namespace qrn;

namespace {

// A till with a kitchen printer that two printer stages spell differently and an Ingenico
// terminal on a USB serial line.
class TurkishTill final : public platform::DeviceSource {
  public:
    std::string system() const override { return "linux"; }
    std::vector<platform::UsbDevice> usb_devices() override {
        return {{"0B00", "0080", "INGENICO", "IPP350", {}, {"/dev/ttyACM0"}, {}}};
    }
    std::vector<platform::FoundPrinter> printers() override {
        return {{"KITCHEN PRINTER", "Generic", "Raw", "network", true}};
    }
    std::vector<std::vector<platform::FoundPrinter>> more_printers() override {
        return {{{"Kitchen Printer", "Generic", "Raw", "network", true}}};
    }
    bool printer_installed(const std::string&) override { return true; }
    Result<void> install_driver(const platform::DriverRequest&) override { return {}; }
    Result<std::vector<std::string>> terminal_ports(const std::string&,
                                                    const std::string&) override {
        return std::vector<std::string>{};
    }
};

std::string names(const std::vector<DeviceInfo>& devices) {
    std::string out;
    for (const auto& d : devices) out += (out.empty() ? "" : ", ") + d.product_name;
    return out;
}

}  // namespace

TEST(TurkishLocale, CaseAndNumbersReadAsInEnglish) {
    test::CommaLocale turkish;
    TurkishTill till;
    payments::TeyaPaymentRequest krona;
    krona.currency = "isk";
    struct Case {
        const char* what;
        std::function<std::string()> got;
        std::string expected;
    };
    const Case cases[] = {
        {"terminal amount", [] { return payments::serial_payment_request("Ingenico", 12.5); },
         "PAY;12.50\n"},
        {"decline word with an i",
         [] {
             return std::to_string(static_cast<int>(payments::classify_terminal_reply("declined")));
         },
         std::to_string(static_cast<int>(payments::TerminalReply::Declined))},
        {"card-service currency",
         [&] { return payments::teya_payment_body(krona)["requested_amount"]["currency"].dump(); },
         "\"ISK\""},
        {"IP_ port", [] { return guess_printer_connection("IP_10.0.0.7", "Bar"); }, "network"},
        {"printer stages merged ignoring case",
         [&] { return names(scan_devices(till, DriverCatalog{})); }, "IPP350, KITCHEN PRINTER"},
        {"INGENICO is a terminal",
         [&] { return (*check_hardware_status(till, true))["pos_terminal"]["name"].dump(); },
         "\"INGENICO IPP350\""},
        {"ping figure",
         [] { return Json(platform::ping_time_ms("time=0.512 ms").value_or(-1)).dump(); }, "0.512"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got(), c.expected) << c.what;
}
