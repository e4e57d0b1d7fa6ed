#pragma once

// The machine's printers and its print spooler, as the printing commands use them. Each road
// answers in the same records and error texts: the Windows road through PowerShell and
// winspool.drv, the Linux road through CUPS and the USB printer class (usblp).

#include <expected>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn::platform {

struct SpoolFailure {
    std::string message;           // the whole error text, "Print failed: ..."
    bool printer_missing = false;  // the spooler knows no printer of that name
};

class PrinterSpooler {
  public:
    virtual ~PrinterSpooler() = default;

    // The receipt port used when the page names none ("default", empty or absent).
    virtual Result<std::string> default_receipt_port() = 0;

    // The installed printers for the print settings picker: {name, port, driver, connection}.
    virtual Result<Json> list_printers() = 0;
    // Port names to choose from, sorted; never fails.
    virtual Json printer_ports() = 0;

    // The installed, non-virtual printer on `port`: an exact match for a receipt, a match
    // ignoring ASCII case (and virtual printers) for the cash drawer's spooler fallback.
    enum class PortMatch { Exact, IgnoringCase };
    virtual std::optional<std::string> printer_on_port(const std::string& port,
                                                       PortMatch match) = 0;

    // Where the port's own device is written directly; the caller opens it.
    virtual std::string device_path(const std::string& port) = 0;

    // A raw stream for `printer` on `port`: straight to the port's device when it opens, else
    // as a raw job that is followed until the spooler says it printed.
    virtual std::expected<void, SpoolFailure> send_raw(const std::string& printer,
                                                       const std::string& port,
                                                       const Bytes& bytes) = 0;

    // The label printer's job; the error is "Print failed: <reason>".
    virtual Result<void> print_label(const std::string& printer, const Bytes& bytes) = 0;

    // The print settings' test page on a local port: make sure a usable printer serves the port,
    // then print `page` on it.
    virtual Result<void> print_test_page(const std::string& port, const Bytes& page) = 0;
};

}  // namespace qrn::platform
