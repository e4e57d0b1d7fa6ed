#pragma once

// The print settings screen's test page: a short stream straight to a network printer, or, for
// a local port, the page handed to the road's spooler.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "platform/printer_spooler.hpp"
#include "printing/receipt.hpp"

namespace qrn {

struct TestPageOptions {
    // Local date ("%Y-%m-%d") and time ("%H:%M:%S") printed on the page.
    std::function<std::pair<std::string, std::string>()> local_date_time;
    // The station's own page, in its language: a title and lines (the page writes them). When
    // absent, the fixed English pages below are printed.
    std::optional<std::vector<std::string>> lines;
    CodePage code_page = CodePage::Utf8;
};

// At most this many lines of at most this many bytes each.
inline constexpr std::size_t kMaxTestPageLines = 24;
inline constexpr std::size_t kMaxTestPageLineBytes = 200;

// Reads the `lines` argument: a list of texts within the bounds above, the first one the title.
Result<std::vector<std::string>> test_page_lines(const Json& value);

// The station's test page: the first line large between two rules, the others below, in the
// printer's character set (selected with ESC t n), and the cut of the local test page.
Bytes station_test_page_stream(const std::vector<std::string>& lines, CodePage code_page);

Bytes network_test_page_stream();
Bytes local_test_page_stream(const std::string& port, const std::string& date,
                             const std::string& time);

// `printer_port` absent means the road's default receipt port; an empty text or "default" is used
// as given. A local port goes to the road's spooler, which makes sure a printer serves it.
Result<Json> print_test_page(platform::PrinterSpooler& spooler,
                             const std::optional<std::string>& printer_port,
                             const TestPageOptions& options = {});

}  // namespace qrn
