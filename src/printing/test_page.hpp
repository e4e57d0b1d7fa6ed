#pragma once

// The print settings screen's test page: a short stream straight to a network printer, or, for
// a local port, making sure Windows has a usable printer on the port (adding one, and the port,
// when needed) and printing the page on it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "printing/receipt.hpp"

namespace qrn {

struct TestPageOptions {
    // Windows needs time before a newly added printer shows up.
    std::chrono::milliseconds registration_wait{3000};
    std::chrono::milliseconds verification_wait{500};
    std::chrono::milliseconds after_fallback_add_wait{2000};
    std::chrono::milliseconds after_direct_write_wait{500};
    // Local date ("%Y-%m-%d") and time ("%H:%M:%S") printed on the page.
    std::function<std::pair<std::string, std::string>()> local_date_time;
};

Bytes network_test_page_stream();
Bytes local_test_page_stream(const std::string& port, const std::string& date,
                             const std::string& time);

// `printer_port` absent means "USB001"; an empty text or "default" is used as given.
Result<Json> print_test_page(const std::optional<std::string>& printer_port,
                             const TestPageOptions& options = {});

}  // namespace qrn
