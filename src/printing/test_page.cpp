/*
 * Builds ESC/POS test pages and sends one to a printer. The port decides the route: a network
 * target gets the bytes directly, any other port goes through the spooler. Lines supplied by the
 * caller replace the built-in page on both routes. Each stream starts by initialising the printer
 * and ends with a cut, and a failed step returns its error at once.
 */
#include "printing/test_page.hpp"

#include <ctime>

#include "common/log.hpp"
#include "printing/code_page.hpp"
#include "printing/escpos_text.hpp"
#include "printing/printer_output.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

// Text goes through the first overload and command bytes through the second, which can carry zero
// bytes that would end a string literal early.
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

// Both strings come from one clock reading, so they can't straddle midnight. The longer, such as
// 2024-01-05, needs 11 bytes with its terminator.
std::pair<std::string, std::string> local_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    return {date, time};
}

}  // namespace

Bytes network_test_page_stream() {
    Bytes out;
    append(out, {0x1B, 0x40});
    append(out, "*** Quorvane TEST ***\nKitchen / Ethernet printer OK\n\n\n");
    append(out, {0x1D, 0x56, 0x00});
    return out;
}

Bytes local_test_page_stream(const std::string& port, const std::string& date,
                             const std::string& time) {
    const std::string rule(32, '=');
    Bytes out;
    append(out, {0x1B, 0x40, 0x1B, 0x61, 0x01});
    append(out, rule);
    append(out, {0x1B, 0x61, 0x00, 0x0A, 0x1B, 0x61, 0x01});
    append(out, "TEST PAGE");
    append(out, {0x1B, 0x61, 0x00, 0x0A});
    append(out, rule);
    // The line feed comes first because the printer accepts an alignment change only at the start
    // of a line.
    append(out, {0x0A, 0x1B, 0x61, 0x00});
    append(out, "Quorvane POS System\nPrinter Test\n\nPort: " + port + "\nDate: " + date +
                    "\nTime: " + time +
                    "\n\nPrinter Status: OK\nDriver: Installed\n\nESC/POS Commands:\n"
                    "- Initialize: OK\n- Text Format: OK\n- Alignment: OK\n\n");
    append(out, rule);
    append(out, {0x0A, 0x1B, 0x61, 0x01});
    append(out, "Thank You!");
    append(out, {0x1B, 0x61, 0x00, 0x0A});
    append(out, rule);
    append(out, "\n\n\n\n\n\n");
    append(out, {0x1D, 0x56, 0x41, 0x03});
    return out;
}

// Both limits are inclusive, and line length is counted in bytes, so a non-ASCII character in
// UTF-8 uses up more than one.
Result<std::vector<std::string>> test_page_lines(const Json& value) {
    auto lines = QRN_TRY(read_json<std::vector<std::string>>(value));
    if (lines.empty() || lines.size() > kMaxTestPageLines)
        return fail("invalid length: `lines` takes 1 to " + std::to_string(kMaxTestPageLines) +
                    " lines");
    for (const auto& line : lines)
        if (line.size() > kMaxTestPageLineBytes)
            return fail("invalid length: a test page line holds more than " +
                        std::to_string(kMaxTestPageLineBytes) + " bytes");
    return lines;
}

Bytes station_test_page_stream(const std::vector<std::string>& lines, CodePage code_page) {
    const std::string rule(32, '=');
    Bytes out;
    append(out, {0x1B, 0x40});
    // Must follow the initialise command, which resets the selected table. A code page without a
    // table number sends no selection.
    if (auto table = escpos_code_table(code_page)) append(out, {0x1B, 0x74, *table});
    append(out, {0x1B, 0x61, 0x01});
    append(out, rule + "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first line is the heading: centred, at double width and height.
        if (i == 0) append(out, {0x1D, 0x21, 0x11});
        append_in_code_page(out, lines[i], code_page);
        append(out, "\n");
        if (i == 0) {
            // Back to normal size before the rule, whose 32 characters would otherwise take the
            // room of 64. The remaining lines are left-aligned.
            append(out, {0x1D, 0x21, 0x00});
            append(out, rule + "\n");
            append(out, {0x1B, 0x61, 0x00});
        }
    }
    append(out, rule);
    append(out, "\n\n\n\n\n\n");
    append(out, {0x1D, 0x56, 0x41, 0x03});
    return out;
}

// A given port is trimmed and used even if blank; the spooler's default is asked for only when
// none is given. Success returns an empty Json.
Result<Json> print_test_page(platform::PrinterSpooler& spooler,
                             const std::optional<std::string>& printer_port,
                             const TestPageOptions& options) {
    log_stderr("[DEBUG] print_test_page called with printer_port: " +
               (printer_port ? "\"" + *printer_port + "\"" : std::string("none")));
    const std::string port =
        printer_port ? trim_unicode(*printer_port) : QRN_TRY(spooler.default_receipt_port());

    if (is_network_printer_port(port)) {
        std::string_view p = port;
        while (p.starts_with("tcp://")) p.remove_prefix(6);
        while (p.starts_with("TCP://")) p.remove_prefix(6);
        NetworkTarget target = split_network_target(p);
        log_stderr("[print_receipt] Ethernet printer → " + target.address());
        QRN_TRY(send_to_network_printer(target, options.lines ? station_test_page_stream(
                                                                    *options.lines, options.code_page)
                                                              : network_test_page_stream()));
        return Json();
    }

    if (options.lines) {
        QRN_TRY(spooler.print_test_page(port, station_test_page_stream(*options.lines, options.code_page)));
        return Json();
    }
    // The caller may supply the date and time; otherwise the local clock is read. Only this
    // built-in page prints them.
    auto [date, time] = options.local_date_time ? options.local_date_time() : local_now();
    QRN_TRY(spooler.print_test_page(port, local_test_page_stream(port, date, time)));
    return Json();
}

}  // namespace qrn
