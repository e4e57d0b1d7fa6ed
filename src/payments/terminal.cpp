/*
 * Takes a payment on an attached terminal with one request and one reply. The scanned devices are
 * searched for the terminal id, the driver status is checked, and the connection type selects
 * either a text exchange over a serial port or a six-byte request over HID. Both exchanges keep
 * transport trouble apart from the terminal's verdict: a failed Result means no clear answer was
 * obtained, while a decline is a successful Result whose success field is false. Callers therefore
 * have to check both levels.
 */
#include "payments/terminal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.hpp"
#include "common/time.hpp"
#include "hardware/serial_port.hpp"
#include "printing/escpos_text.hpp"

namespace qrn::payments {

namespace {

constexpr std::size_t kSerialReplyMax = 256;
constexpr std::size_t kUsbReportMax = 64;

// The range from tab to carriage return also covers newline, vertical tab and form feed. Spelled
// out this way, the test does not depend on the locale.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The words are views into `text`, which must outlive them. The loop runs one index past the end
// so that the last word is closed as if a separator followed it; neighbouring separators produce
// no empty words.
std::vector<std::string_view> split_words(std::string_view text, auto is_separator) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i])) continue;
        if (i > start) words.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

// Counts code points by leaving out UTF-8 continuation bytes, those of the form 10xxxxxx: "é"
// takes two bytes but counts once.
std::size_t count_chars(std::string_view utf8) {
    return static_cast<std::size_t>(std::ranges::count_if(
        utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Order "A7" at second 1700000000 gives "TXN_A7_1700000000".
std::string generated_transaction_id(std::string_view order_id) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return "TXN_" + std::string(order_id) + "_" + std::to_string(seconds);
}

// The first word, as received, that looks like a reference: longer than five characters or
// holding "TXN"; otherwise one made from the order.
std::string serial_transaction_id(std::string_view reply, std::string_view order_id) {
    for (auto word : split_words(reply, is_blank))
        if (count_chars(word) > 5 || word.find("TXN") != std::string_view::npos)
            return std::string(word);
    return generated_transaction_id(order_id);
}

PaymentResult result_for(const DeviceInfo& device, double amount) {
    PaymentResult result;
    result.terminal = device.vendor_name + " " + device.product_name;
    result.amount = amount;
    return result;
}

PaymentResult approved(PaymentResult result, std::string transaction_id) {
    result.success = true;
    result.transaction_id = std::move(transaction_id);
    result.timestamp = now_rfc3339();
    return result;
}

PaymentResult declined(PaymentResult result, std::string reason) {
    result.success = false;
    result.error = std::move(reason);
    result.timestamp = now_rfc3339();
    return result;
}

Result<PaymentResult> serial_exchange(const TerminalAccess& access, const DeviceInfo& device,
                                      double amount, std::string_view order_id) {
    auto ports = access.terminal_ports(device.vendor_id, device.product_id);
    if (!ports) return fail("Failed to enumerate serial ports: " + ports.error());
    if (ports->empty()) return fail("No serial port found for terminal");
    // When several ports match the vendor and product, the first one listed is used.
    const std::string& name = ports->front();

    SerialConfig config;
    config.port = name;
    config.baud_rate = 9600;
    // This becomes the port's time-out, so it bounds the waits of the write as well as the wait
    // for the reply.
    config.timeout_ms = static_cast<std::uint64_t>(access.reply_timeout.count());
    auto port = SerialPort::open(config);
    if (!port) return fail("Failed to open serial port " + name + ": " + port.error());

    std::string request = serial_payment_request(device.vendor_name, amount);
    auto sent = port->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
    if (!sent) return fail("Failed to send command to terminal: " + sent.error());

    auto read = port->read_some(kSerialReplyMax);
    if (!read) return fail("Failed to read terminal response: " + read.error());
    // read_some reports a passed time-out as an empty result rather than an error, so it is turned
    // into a failure here.
    if (read->empty()) return fail("Failed to read terminal response: Operation timed out");

    std::string reply = trim(utf8_lossy(*read));
    switch (classify_terminal_reply(reply)) {
        case TerminalReply::Approved:
            return approved(result_for(device, amount), serial_transaction_id(reply, order_id));
        case TerminalReply::Declined:
            return declined(result_for(device, amount), reply);
        case TerminalReply::Unknown:
            break;
    }
    // Reached only for Unknown. The outcome is undecided, so this is a failure that quotes the
    // reply, not a decline.
    return fail("Unknown terminal response: " + reply);
}

Result<PaymentResult> usb_exchange(const TerminalAccess& access, const DeviceInfo& device,
                                   double amount, std::string_view order_id) {
    // The list itself is not used; the call lets a backend failure surface under its own message
    // before the device is opened.
    if (auto started = access.hid->enumerate(); !started)
        return fail("Failed to initialize HID API: " + started.error());
    auto vendor = parse_usb_id(device.vendor_id);
    if (!vendor) return fail("Invalid vendor ID: " + device.vendor_id);
    auto product = parse_usb_id(device.product_id);
    if (!product) return fail("Invalid product ID: " + device.product_id);

    auto hid = access.hid->open(*vendor, *product);
    if (!hid) return fail("Failed to open USB device: " + hid.error());
    auto request = usb_payment_request(amount);
    if (auto sent = (*hid)->write(request); !sent)
        return fail("Failed to send command to USB terminal: " + sent.error());
    auto reply = (*hid)->read(kUsbReportMax, access.reply_timeout);
    if (!reply) return fail("Failed to read USB terminal response: " + reply.error());
    // The size is tested first so that bytes 0 and 1 may be read; an empty or one-byte report
    // fails here.
    if (reply->size() < 2 || (*reply)[0] != 0x02)
        return fail("Invalid USB terminal response format");
    // Status 0x00 is approval and every other value a decline. No reference is taken from the
    // report, so the transaction id is made from the order.
    if ((*reply)[1] == 0x00)
        return approved(result_for(device, amount), generated_transaction_id(order_id));
    return declined(result_for(device, amount), "Payment declined by terminal");
}

}  // namespace

Json PaymentResult::to_json() const {
    Json j = Json::object();
    // An absent id or error is written as null rather than left out, so both keys are in every
    // object.
    j["success"] = success;
    j["transaction_id"] = transaction_id ? Json(*transaction_id) : Json(nullptr);
    j["error"] = error ? Json(*error) : Json(nullptr);
    j["method"] = method;
    j["terminal"] = terminal;
    j["amount"] = amount;
    j["timestamp"] = timestamp;
    return j;
}

std::string serial_payment_request(std::string_view vendor_name, double amount) {
    // Never printf: under a comma locale it writes "12,50", which no terminal reads as 12.50.
    const std::string text = format_money(amount);
    // The vendor is matched as a substring in lower case, so "Ingenico Group" with the amount
    // 12.50 gets "PAY;12.50" and a newline. A vendor matching neither name gets the form with a
    // space.
    std::string vendor = ascii_lower(vendor_name);
    if (vendor.find("verifone") != std::string::npos) return "AMOUNT:" + text + "\n";
    if (vendor.find("ingenico") != std::string::npos) return "PAY;" + text + "\n";
    return "AMOUNT " + text + "\n";
}

std::array<std::uint8_t, 6> usb_payment_request(double amount) {
    // Rounded because the product can fall just short: 0.29 * 100.0 is slightly below 29, and a
    // plain cast would give 28 cents.
    double cents = std::round(amount * 100.0);
    std::uint32_t value = 0;
    // Converting a double outside the target's range is undefined, so the value is clamped before
    // the cast. Too large an amount becomes the maximum; zero, negative amounts and NaN fail both
    // tests and leave 0.
    if (cents >= 4294967295.0)
        value = 4294967295u;
    else if (cents > 0)
        value = static_cast<std::uint32_t>(cents);
    // The cents go out with the highest byte first: 12.50 is 1250, or 0x04E2, so the report is 01
    // 00 00 04 E2 00.
    return {0x01,
            static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value),
            0x00};
}

TerminalReply classify_terminal_reply(std::string_view trimmed_reply) {
    // Whole words only, so a reference such as "TOKEN" never reads as "OK"; a decline word
    // anywhere wins, and "NOT OK" or "NO APPROVED" is no approval.
    const std::string upper = ascii_upper(trimmed_reply);
    // The words point into `upper`, which must stay alive while they are used. An underscore
    // belongs to a word, so "NOT_OK" is one word that matches neither set.
    const auto words = split_words(upper, [](char c) { return !is_word_char(c); });
    auto any_of = [&](std::initializer_list<std::string_view> set, std::string_view word) {
        return std::ranges::find(set, word) != set.end();
    };
    // This pass covers the whole reply before approval is considered, so "OK ERROR" is a decline.
    if (std::ranges::any_of(words, [&](auto w) { return any_of({"DECLINED", "ERROR", "KO"}, w); }))
        return TerminalReply::Declined;
    // Only the word directly before can cancel an approval. In "NOT OK" the match at index 1 is
    // cancelled by index 0, and the result is Unknown, not Declined.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (any_of({"APPROVED", "SUCCESS", "OK"}, words[i]) &&
            (i == 0 || !any_of({"NOT", "NO"}, words[i - 1])))
            return TerminalReply::Approved;
    return TerminalReply::Unknown;
}

std::optional<std::uint16_t> parse_usb_id(std::string_view id) {
    std::string digits(id);
    // from_chars takes no "0x" in base 16, so the prefixes are removed first: "0x04B8" becomes
    // "04B8" and parses to 1208.
    for (std::string_view prefix : {"0x", "0X"})
        for (auto at = digits.find(prefix); at != std::string::npos; at = digits.find(prefix, at))
            digits.erase(at, prefix.size());
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The whole text has to be consumed: "12G4" stops at the G, "12345" does not fit 16 bits, and
    // an empty text has no digits, so each gives nothing.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

Result<PaymentResult> process_terminal_payment(const TerminalAccess& access,
                                               std::string_view terminal_id, double amount,
                                               std::string_view order_id) {
    auto devices = access.scan_devices();
    // Ids are compared as text, so letter case and any prefix must match the scan exactly. If two
    // devices share an id, the first is used.
    auto device = std::ranges::find_if(devices, [&](const DeviceInfo& d) {
        return d.vendor_id + "_" + d.product_id == terminal_id;
    });
    if (device == devices.end()) return fail("Terminal not found");
    if (device->driver_status.kind != DriverStatus::Kind::Installed)
        return fail("Terminal driver not installed");
    if (device->connection_type == "serial")
        return serial_exchange(access, *device, amount, order_id);
    if (device->connection_type == "usb") return usb_exchange(access, *device, amount, order_id);
    return fail("Unsupported connection type: " + device->connection_type);
}

}  // namespace qrn::payments
