#include "hardware/input_devices.hpp"

#include <condition_variable>

#include "common/log.hpp"
#include "common/text.hpp"

namespace qrn {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kReportSize = 64;
constexpr std::uint16_t kScannerVendors[] = {0x05E0, 0x0C2E, 0x1D90, 0x1A86};
// 1A86 twice, as the readers were configured; a second try of the same device costs one time-out.
constexpr std::uint16_t kCardReaderVendors[] = {0x0801, 0x0ACD, 0x1A86, 0x1A86};
constexpr milliseconds kScannerTimeout{10'000};
constexpr milliseconds kCardTimeout{5'000};
constexpr milliseconds kContinuousTimeout{1'000};
// After a failed read the continuous reader waits a little: an unplugged scanner fails every
// read at once and would otherwise spin a core.
constexpr milliseconds kPauseAfterFailedRead{200};

struct KindTexts {
    std::string_view open_error;
    std::string_view read_error;
    std::string_view none_found;
};

constexpr KindTexts kScanner = {"Failed to open barcode scanner: ", "Failed to read barcode data: ",
                                "No barcode scanner found or no barcode scanned"};
constexpr KindTexts kCardReader = {"Failed to open card reader: ", "Failed to read card data: ",
                                   "No card reader found or card not swiped"};

// One report from the first device of each vendor in turn, until `take` accepts one. Open and
// read failures end the search; time-outs and reports `take` refuses move on to the next vendor.
template <class T, class Take>
Result<T> read_first(HidBackend& hid, std::span<const std::uint16_t> vendors, milliseconds timeout,
                     const KindTexts& texts, Take take) {
    auto devices = hid.enumerate();
    if (!devices) return fail("Failed to initialize HID API: " + devices.error());
    for (auto vendor : vendors) {
        const HidDeviceInfo* info = first_of_vendor(*devices, vendor);
        if (info == nullptr) continue;
        auto device = hid.open_path(info->path);
        if (!device) return fail(std::string(texts.open_error) + device.error());
        auto report = (*device)->read(kReportSize, timeout);
        if (!report) return fail(std::string(texts.read_error) + report.error());
        if (report->empty()) continue;
        if (std::optional<Result<T>> taken = take(*report)) return std::move(*taken);
    }
    return fail(std::string(texts.none_found));
}

// The characters of valid UTF-8 text, each as its bytes.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The ASCII letters and digits of a report, in order.
std::string barcode_from_report(const std::vector<std::uint8_t>& report) {
    std::string out;
    // Decoding first keeps the bytes of a multi-byte character from passing as ASCII.
    for (char c : utf8_lossy(report))
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

// Track 1: "%" account "^" name "^" YYMM... "?". The error says what was wrong.
Result<CardInfo> parse_card_data(std::string_view data) {
    const std::string text = utf8_lossy(data);
    auto start = text.find('%');
    auto end = start == std::string::npos ? start : text.find('?', start);
    if (end == std::string::npos) return fail("no complete track in the swipe");
    std::vector<std::string_view> fields;
    std::string_view track = std::string_view(text).substr(start + 1, end - start - 1);
    for (std::size_t from = 0;;) {
        auto caret = track.find('^', from);
        fields.push_back(track.substr(from, caret - from));
        if (caret == std::string_view::npos) break;
        from = caret + 1;
    }
    if (fields.size() < 3) return fail("the track has fewer than three fields");
    auto account = characters(fields[0]);
    auto expiry = characters(fields[2]);
    if (account.size() < 4) return fail("the account number is shorter than four characters");
    if (expiry.size() < 4) return fail("the expiry date is shorter than four characters");

    CardInfo card;
    switch (fields[0].front()) {
        case '4':
            card.card_type = "Visa";
            break;
        case '5':
            card.card_type = "MasterCard";
            break;
        case '3':
            card.card_type = "American Express";
            break;
        default:
            card.card_type = "Unknown";
    }
    card.card_number = "****";
    for (auto it = account.end() - 4; it != account.end(); ++it) card.card_number += *it;
    card.expiry_date = std::string(expiry[2]) + std::string(expiry[3]) + "/" +
                       std::string(expiry[0]) + std::string(expiry[1]);
    card.holder_name = trim(fields[1]);
    return card;
}

// The scanner again after it was unplugged: its own node first, else the first device with its
// vendor and product IDs; nothing while it is away.
std::unique_ptr<HidDevice> reopen(HidBackend& hid, HidDeviceInfo& scanner) {
    if (auto device = hid.open_path(scanner.path)) return std::move(*device);
    auto devices = hid.enumerate();
    if (!devices) return nullptr;
    for (const auto& d : *devices) {
        if (d.vendor_id != scanner.vendor_id || d.product_id != scanner.product_id) continue;
        if (auto device = hid.open_path(d.path)) {
            scanner.path = d.path;
            return std::move(*device);
        }
    }
    return nullptr;
}

}  // namespace

Result<Json> scan_barcode(HidBackend& hid) {
    return read_first<Json>(
        hid, kScannerVendors, kScannerTimeout, kScanner,
        [](const std::vector<std::uint8_t>& report) -> std::optional<Result<Json>> {
            auto code = barcode_from_report(report);
            if (code.empty()) return std::nullopt;
            return Json(code);
        });
}

Result<Json> read_card(HidBackend& hid) {
    return read_first<Json>(
        hid, kCardReaderVendors, kCardTimeout, kCardReader,
        [](const std::vector<std::uint8_t>& report) -> std::optional<Result<Json>> {
            auto card = parse_card_data(
                std::string_view(reinterpret_cast<const char*>(report.data()), report.size()));
            if (!card) return fail(std::string(kCardReader.read_error) + card.error());
            return card->to_json();
        });
}

Result<Json> read_scale_weight() {
    // No scale is configured on this host, so there is nothing to ask.
    return fail("Scale not found");
}

ContinuousScanners::~ContinuousScanners() {
    std::lock_guard lock(lock_);
    for (auto& [path, reader] : readers_) reader.request_stop();
    readers_.clear();  // joins each reader; a read in progress ends within its time-out
}

Result<Json> ContinuousScanners::start() {
    auto devices = hid_->enumerate();
    if (!devices) return fail("Failed to initialize HID API: " + devices.error());
    const HidDeviceInfo* info = nullptr;
    for (auto vendor : kScannerVendors)
        if ((info = first_of_vendor(*devices, vendor)) != nullptr) break;
    if (info == nullptr) return fail("No compatible barcode scanner found");

    std::lock_guard lock(lock_);
    if (readers_.contains(info->path)) return Json(nullptr);
    auto device = hid_->open_path(info->path);
    if (!device) return fail(std::string(kScanner.open_error) + device.error());
    readers_.emplace(info->path, [hid = hid_, scanner = *info,
                                  device = std::move(*device)](std::stop_token stop) mutable {
        std::mutex pause_lock;
        std::condition_variable_any pause;
        auto wait = [&] {
            std::unique_lock l(pause_lock);
            pause.wait_for(l, stop, kPauseAfterFailedRead, [] { return false; });
        };
        while (!stop.stop_requested()) {
            if (!device) {
                // Unplugged: the old handle is dead for good. Wait for the scanner to come back,
                // usually on the same node, else anywhere with the same IDs.
                wait();
                device = reopen(*hid, scanner);
                if (device) log_stderr("[scanner] barcode scanner is back: " + scanner.path);
                continue;
            }
            auto report = device->read(kReportSize, kContinuousTimeout);
            if (!report) {
                log_stderr("[scanner] barcode scanner lost: " + report.error());
                device.reset();
                continue;
            }
            if (auto code = barcode_from_report(*report); !code.empty())
                log_stdout("Barcode scanned: " + code);
        }
    });
    return Json(nullptr);
}

}  // namespace qrn
