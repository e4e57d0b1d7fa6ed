#pragma once

// The print settings screen's test page: a short stream straight to a network printer, or, for
// a local port, the page handed to the road's spooler.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "platform/printer_spooler.hpp"
#include "printing/receipt.hpp"

namespace qrn {

struct TestPageOptions {
    // Local date ("%Y-%m-%d") and time ("%H:%M:%S") printed on the page.
    std::function<std::pair<std::string, std::string>()> local_date_time;
};

Bytes network_test_page_stream();
Bytes local_test_page_stream(const std::string& port, const std::string& date,
                             const std::string& time);

// `printer_port` absent means the road's default receipt port; an empty text or "default" is used
// as given. A local port goes to the road's spooler, which makes sure a printer serves it.
Result<Json> print_test_page(platform::PrinterSpooler& spooler,
                             const std::optional<std::string>& printer_port,
                             const TestPageOptions& options = {});

}  // namespace qrn
