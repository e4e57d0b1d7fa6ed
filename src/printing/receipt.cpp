/*
 * Reads an order from JSON and turns it into the ESC/POS bytes of a receipt or kitchen ticket. The
 * from_json functions check presence, lengths and amounts, so generate_receipt_content can rely on
 * those limits and has no error path. It writes through Stream, which gathers text into a line,
 * converts it to the printer's code page, wraps it when the paper's columns are known and flushes
 * it before any command. totals_of works out VAT and total both for the check at reading and for
 * the print, so the two can't differ.
 */
#include "printing/receipt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "printing/escpos_text.hpp"

namespace qrn {

namespace {
// Declared here because OrderReceipt::from_json calls it, while its definition needs totals_of
// further down. Both unnamed namespaces in this file are the same one, so this is the same
// function.
Result<void> check_amounts(const OrderReceipt& o);
}  // namespace

// customization_price is the price of one unit; the receipt multiplies it by quantity.
Result<CustomizedInventoryItem> CustomizedInventoryItem::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct CustomizedInventoryItem"));
    CustomizedInventoryItem out;
    out.inventory_item_name = QRN_TRY(r.required<std::string>("inventory_item_name"));
    out.quantity = QRN_TRY(r.required<std::uint32_t>("quantity"));
    out.customization_price = QRN_TRY(r.required<double>("customization_price"));
    return out;
}

Result<RemovedInventoryItem> RemovedInventoryItem::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct RemovedInventoryItem"));
    return RemovedInventoryItem{QRN_TRY(r.required<std::string>("inventory_item_name"))};
}

// The two inventory lists may be absent, which prints the same as an empty list: no heading and no
// entries.
Result<ReceiptItem> ReceiptItem::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct ReceiptItem"));
    ReceiptItem out;
    out.name = QRN_TRY(r.required<std::string>("name"));
    out.quantity = QRN_TRY(r.required<std::uint32_t>("quantity"));
    out.price = QRN_TRY(r.required<double>("price"));
    out.notes = QRN_TRY(r.required<std::string>("notes"));
    out.customized_inventory_items =
        QRN_TRY(r.optional<std::vector<CustomizedInventoryItem>>("customized_inventory_items"));
    out.removed_inventory_items =
        QRN_TRY(r.optional<std::vector<RemovedInventoryItem>>("removed_inventory_items"));
    return out;
}

Result<ReceiptDiscountLine> ReceiptDiscountLine::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct ReceiptDiscountLine"));
    ReceiptDiscountLine out;
    out.label = QRN_TRY(r.required<std::string>("label"));
    out.amount = QRN_TRY(r.required<double>("amount"));
    return out;
}

Result<CardInfo> CardInfo::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct CardInfo"));
    CardInfo out;
    out.card_number = QRN_TRY(r.required<std::string>("card_number"));
    out.card_type = QRN_TRY(r.required<std::string>("card_type"));
    out.expiry_date = QRN_TRY(r.required<std::string>("expiry_date"));
    out.holder_name = QRN_TRY(r.required<std::string>("holder_name"));
    return out;
}

Json CardInfo::to_json() const {
    return Json{{"card_number", card_number},
                {"card_type", card_type},
                {"expiry_date", expiry_date},
                {"holder_name", holder_name}};
}

Result<StaffMember> StaffMember::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct StaffMember"));
    StaffMember out;
    out.id = QRN_TRY(r.optional<std::string>("id"));
    out.name = QRN_TRY(r.required<std::string>("name"));
    out.role = QRN_TRY(r.optional<std::string>("role"));
    return out;
}

// An absent id or role is written as null rather than left out, so the object has all three keys
// every time.
Json StaffMember::to_json() const {
    Json out = Json::object();
    out["id"] = id ? Json(*id) : Json(nullptr);
    out["name"] = name;
    out["role"] = role ? Json(*role) : Json(nullptr);
    return out;
}

// Walks a table of JSON keys and member pointers. A key that is absent leaves the member at its
// default, so a document can translate some of the words and keep the others. A new label needs a
// row here, or its key is not read into the struct.
Result<ReceiptLabels> ReceiptLabels::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct ReceiptLabels"));
    ReceiptLabels out;
    std::pair<std::string_view, std::string ReceiptLabels::*> fields[] = {
        {"pos_order", &ReceiptLabels::pos_order},
        {"kiosk_order", &ReceiptLabels::kiosk_order},
        {"mobile_order", &ReceiptLabels::mobile_order},
        {"online_order", &ReceiptLabels::online_order},
        {"kitchen_order", &ReceiptLabels::kitchen_order},
        {"tel", &ReceiptLabels::tel},
        {"order_no", &ReceiptLabels::order_no},
        {"call_no", &ReceiptLabels::call_no},
        {"date", &ReceiptLabels::date},
        {"time", &ReceiptLabels::time},
        {"customer", &ReceiptLabels::customer},
        {"table", &ReceiptLabels::table},
        {"order_type", &ReceiptLabels::order_type},
        {"dine_in", &ReceiptLabels::dine_in},
        {"takeaway", &ReceiptLabels::takeaway},
        {"delivery", &ReceiptLabels::delivery},
        {"kiosk", &ReceiptLabels::kiosk},
        {"mobile", &ReceiptLabels::mobile},
        {"online", &ReceiptLabels::online},
        {"source", &ReceiptLabels::source},
        {"cashier", &ReceiptLabels::cashier},
        {"staff", &ReceiptLabels::staff},
        {"note", &ReceiptLabels::note},
        {"added", &ReceiptLabels::added},
        {"removed", &ReceiptLabels::removed},
        {"prepare", &ReceiptLabels::prepare},
        {"subtotal", &ReceiptLabels::subtotal},
        {"discount", &ReceiptLabels::discount},
        {"vat", &ReceiptLabels::vat},
        {"total", &ReceiptLabels::total},
        {"split_bill", &ReceiptLabels::split_bill},
        {"split_between", &ReceiptLabels::split_between},
        {"people", &ReceiptLabels::people},
        {"per_person", &ReceiptLabels::per_person},
        {"payment", &ReceiptLabels::payment},
        {"card", &ReceiptLabels::card},
        {"part", &ReceiptLabels::part},
        {"cash_given", &ReceiptLabels::cash_given},
        {"change", &ReceiptLabels::change},
        {"thank_you", &ReceiptLabels::thank_you},
    };
    for (const auto& [key, member] : fields) {
        auto word = QRN_TRY(r.optional<std::string>(key));
        if (!word) continue;
        // Counted in bytes, so a label in a script of three-byte characters may hold 21 of them.
        if (word->size() > 64)
            return fail("invalid length: label `" + std::string(key) + "` holds more than 64 bytes");
        out.*member = std::move(*word);
    }
    return out;
}

// Reads all the fields first and then checks limits, since check_amounts needs the items,
// subtotal, discount, tax and rate together. The first failure ends the call with its message, and
// no partly filled receipt is returned.
Result<OrderReceipt> OrderReceipt::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct OrderReceipt"));
    OrderReceipt o;
    o.order_number = QRN_TRY(r.required<std::string>("order_number"));
    o.date = QRN_TRY(r.required<std::string>("date"));
    o.time = QRN_TRY(r.required<std::string>("time"));
    o.restaurant_name = QRN_TRY(r.required<std::string>("restaurant_name"));
    o.address = QRN_TRY(r.required<std::string>("address"));
    o.phone = QRN_TRY(r.required<std::string>("phone"));
    o.postcode = QRN_TRY(r.optional<std::string>("postcode"));
    o.customer_name = QRN_TRY(r.required<std::string>("customer_name"));
    o.order_type = QRN_TRY(r.optional<std::string>("order_type"));
    o.table_number = QRN_TRY(r.optional<std::string>("table_number"));
    o.items = QRN_TRY(r.required<std::vector<ReceiptItem>>("items"));
    o.subtotal = QRN_TRY(r.required<double>("subtotal"));
    o.tax = QRN_TRY(r.required<double>("tax"));
    o.total = QRN_TRY(r.required<double>("total"));
    o.campaign_discount = QRN_TRY(r.optional<double>("campaign_discount"));
    o.discount_lines = QRN_TRY(r.optional<std::vector<ReceiptDiscountLine>>("discount_lines"));
    o.vat_rate = QRN_TRY(r.optional<double>("vat_rate"));
    o.vat_inclusive = QRN_TRY(r.optional<bool>("vat_inclusive"));
    o.show_vat = QRN_TRY(r.optional<bool>("show_vat"));
    o.payment_method = QRN_TRY(r.required<std::string>("payment_method"));
    o.card_info = QRN_TRY(r.optional<CardInfo>("card_info"));
    o.staff_member = QRN_TRY(r.optional<StaffMember>("staff_member"));
    o.template_name = QRN_TRY(r.optional<std::string>("template"));
    o.banner = QRN_TRY(r.optional<std::string>("banner"));
    o.source = QRN_TRY(r.optional<std::string>("source"));
    o.split_bill = QRN_TRY(r.optional<bool>("split_bill"));
    o.number_of_people = QRN_TRY(r.optional<std::uint32_t>("number_of_people"));
    o.per_person_amount = QRN_TRY(r.optional<double>("per_person_amount"));
    o.footer_text = QRN_TRY(r.optional<std::string>("footer_text"));
    o.qr_payload = QRN_TRY(r.optional<std::string>("qr_payload"));
    o.qr_caption = QRN_TRY(r.optional<std::string>("qr_caption"));
    o.title_font_scale = QRN_TRY(r.optional<std::uint8_t>("title_font_scale"));
    o.body_font_scale = QRN_TRY(r.optional<std::uint8_t>("body_font_scale"));
    o.labels = QRN_TRY(r.optional<ReceiptLabels>("labels"));
    o.currency_sign = QRN_TRY(r.optional<std::string>("currency_sign"));
    o.currency_sign_after = QRN_TRY(r.optional<bool>("currency_sign_after"));
    o.decimal_mark = QRN_TRY(r.optional<std::string>("decimal_mark"));
    o.call_number = QRN_TRY(r.optional<std::string>("call_number"));
    o.cash_given = QRN_TRY(r.optional<double>("cash_given"));
    o.change = QRN_TRY(r.optional<double>("change"));
    o.part_number = QRN_TRY(r.optional<std::uint32_t>("part_number"));
    o.part_count = QRN_TRY(r.optional<std::uint32_t>("part_count"));
    o.part_amount = QRN_TRY(r.optional<double>("part_amount"));
    o.paper_columns = QRN_TRY(r.optional<std::uint8_t>("paper_columns"));
    if (o.currency_sign && o.currency_sign->size() > 8)
        return fail("invalid length: `currency_sign` holds more than 8 bytes");
    // Measured in bytes: one UTF-8 character takes 1 to 4, so marks outside ASCII pass as well as
    // "," does.
    if (o.decimal_mark && (o.decimal_mark->empty() || o.decimal_mark->size() > 4))
        return fail("invalid length: `decimal_mark` must be one character");
    if (o.call_number && o.call_number->size() > 32)
        return fail("invalid length: `call_number` holds more than 32 bytes");
    // An explicit 0 is refused here, which leaves 0 free to mean "columns unknown" inside Stream.
    // At the largest print size 16 columns still leave 16 / 3 = 5 characters on a line.
    if (o.paper_columns && *o.paper_columns < 16)
        return fail("invalid value: `paper_columns` below 16");
    QRN_TRY(check_amounts(o));
    // Measured after trimming, because generate_receipt_content trims the payload the same way
    // before storing it. The limit keeps the two length bytes of the store command from
    // overflowing.
    if (o.qr_payload && trim_unicode(*o.qr_payload).size() > kMaxQrBytes)
        return fail("invalid length: `qr_payload` holds more than " + std::to_string(kMaxQrBytes) +
                    " bytes, the most a QR code takes");
    return o;
}

namespace {

// How money is printed: two decimals; the document may change the decimal mark and add a sign.
struct MoneyStyle {
    std::string sign;
    bool sign_after = false;
    std::string decimal_mark = ".";

    // Starts from format_money's plain digits, swaps the decimal point, then places the sign. For
    // -3.5 with the sign "$" the result is "-$3.50", or "-3.50 $" with sign_after; with the mark
    // "," and no sign it is "-3,50". The minus is moved in front of the sign so that "$-3.50"
    // doesn't come out.
    std::string format(double value) const {
        std::string digits = format_money(value);
        if (decimal_mark != ".") {
            auto dot = digits.find('.');
            if (dot != std::string::npos) digits.replace(dot, 1, decimal_mark);
        }
        if (sign.empty()) return digits;
        if (sign_after) return digits + " " + sign;
        if (!digits.empty() && digits.front() == '-') return "-" + sign + digits.substr(1);
        return sign + digits;
    }
};

// Text goes through a line buffer, so that with the paper's columns known a long line is
// wrapped at its last blank that fits (continuation lines keep the line's indent) before it
// reaches the printer, which would otherwise break it anywhere.
class Stream {
  public:
    // Zero columns means the paper's width is unknown: text then goes out unwrapped and rules are
    // rule_width long. With columns given, rule_width is not used.
    Stream(std::size_t rule_width, CodePage page, std::size_t columns, MoneyStyle money)
        : rule_width_(rule_width), page_(page), columns_(columns), money_(std::move(money)) {
        out_.reserve(1024);
    }

    // Pending text is flushed first, so a command takes effect after the text written before it.
    // That also wraps the pending text as a line of its own, which fits generate_receipt_content
    // because it sends commands between lines.
    void raw(std::initializer_list<std::uint8_t> bytes) {
        flush();
        out_.insert(out_.end(), bytes);
    }
    // Printed text, customers' included: control characters would reach the printer as commands.
    void text(std::string_view s) { append_in_code_page(line_, s, page_); }
    // Data counted by a length field in front of it goes as it is.
    void data(std::string_view s) {
        // Leaves out the code page conversion, which could change the number of bytes already
        // announced to the printer.
        flush();
        out_.insert(out_.end(), s.begin(), s.end());
    }
    // Goes through text, so a currency sign is converted to the code page like any other word.
    void money(double value) { text(money_.format(value)); }
    // The largest 64-bit value has 20 digits, which fit in buf with the terminating NUL.
    void count(std::uint64_t value) {
        char buf[24];
        int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
        text(std::string_view(buf, n));
    }
    // With nothing pending, flush adds nothing and this prints a blank line.
    void lf() {
        flush();
        out_.push_back('\n');
    }
    void line(std::string_view s) {
        text(s);
        lf();
    }
    // "label: " in front of what follows.
    void label(std::string_view word) {
        text(word);
        text(": ");
    }
    // With known columns the rule shrinks as the print grows: 48 columns at double size give 24
    // characters, where 48 would run on to a second line. The characters go straight to out_,
    // after any pending text.
    void rule(char c) {
        flush();
        std::size_t width = rule_width_;
        if (columns_) width = std::max<std::size_t>(1, columns_ / magnification_);
        out_.insert(out_.end(), width, static_cast<std::uint8_t>(c));
        out_.push_back('\n');
    }
    // n comes from size_byte; its high half holds the width factor less one, so 0x11 gives a
    // magnification of 2. The new value is set after raw, because raw flushes pending text that
    // has to be wrapped at the old size.
    void size(std::uint8_t n) {
        raw({0x1D, 0x21, n});
        magnification_ = static_cast<std::size_t>((n >> 4) & 7) + 1;
    }
    void centre() { raw({0x1B, 0x61, 0x01}); }
    void left() { raw({0x1B, 0x61, 0x00}); }
    void cut() { raw({0x1D, 0x56, 0x41, 0x02}); }

    // Moves the buffer out, so this is the last call on a Stream. The flush picks up text that had
    // no line feed after it.
    Bytes take() {
        flush();
        return std::move(out_);
    }

  private:
    // Columns a run of written bytes takes: one per byte under a code page, one per character
    // under UTF-8.
    std::size_t columns_of(std::size_t from, std::size_t to) const {
        if (page_ != CodePage::Utf8) return to - from;
        std::size_t n = 0;
        // Continuation bytes are skipped: the three bytes of a euro sign, E2 82 AC, count as one
        // column.
        for (std::size_t i = from; i < to; ++i)
            if ((line_[i] & 0xC0) != 0x80) ++n;
        return n;
    }
    // The byte offset after `count` columns from `from`.
    std::size_t advance(std::size_t from, std::size_t count) const {
        // Steps over whole characters, so a hard break can't split a UTF-8 sequence. wrap calls
        // this when the piece is wider than count, so the result stays within that piece.
        std::size_t i = from;
        for (std::size_t n = 0; i < line_.size() && n < count; ++n) {
            ++i;
            if (page_ == CodePage::Utf8)
                while (i < line_.size() && (line_[i] & 0xC0) == 0x80) ++i;
        }
        return i;
    }


    // Moves the pending line to out_, wrapped when the columns are known. An empty line returns at
    // once, which lets every command call this freely.
    void flush() {
        if (line_.empty()) return;
        if (!columns_) {
            out_.insert(out_.end(), line_.begin(), line_.end());
        } else {
            // Text may hold line feeds of its own: each piece is a line.
            std::size_t from = 0;
            // The last piece gets no line feed here, since lf adds the one that ends the line.
            // "a\n\nb" gives the pieces "a", "" and "b", and the empty one keeps its blank line.
            while (true) {
                auto nl = std::find(line_.begin() + static_cast<std::ptrdiff_t>(from), line_.end(),
                                    std::uint8_t('\n'));
                const std::size_t to = static_cast<std::size_t>(nl - line_.begin());
                wrap(from, to);
                if (nl == line_.end()) break;
                out_.push_back('\n');
                from = to + 1;
            }
        }
        line_.clear();
    }

    // Copies one line to out_, broken into rows of at most width columns. At width 10, "  add
    // onion rings" has an indent of 2. The first row may reach offset 10, the blank at 5 is the
    // last that fits, and "  add" goes out. The next rows have 8 columns beside the indent, giving
    // "  onion" and "  rings". A word longer than the room is cut at the room's end.
    void wrap(std::size_t from, std::size_t to) {
        // Large print takes more columns for each character, so 48 columns at triple size hold 16.
        // The minimum of 1 keeps the loop below moving.
        const std::size_t width = std::max<std::size_t>(1, columns_ / magnification_);
        auto emit = [&](std::size_t a, std::size_t b) {
            out_.insert(out_.end(), line_.begin() + static_cast<std::ptrdiff_t>(a),
                        line_.begin() + static_cast<std::ptrdiff_t>(b));
        };
        if (columns_of(from, to) <= width) {
            emit(from, to);
            return;
        }
        std::size_t indent = 0;
        while (from + indent < to && line_[from + indent] == ' ') ++indent;
        // A deep indent would leave continuation rows little or no room. At most half the width is
        // kept, so width - indent is at least 1 and each pass makes progress.
        if (indent > width / 2) indent = 0;
        std::size_t pos = from;
        bool first = true;
        while (pos < to) {
            const std::size_t room = first ? width : width - indent;
            std::size_t end = to;
            if (columns_of(pos, to) > room) {
                end = advance(pos, room);  // a hard break, unless a blank is found
                // On the first row the indent's own blanks are no place to break; a break there
                // would print a row of blanks alone.
                const std::size_t floor = pos + (first ? indent : 0);
                // Starts at end itself: a blank just past the room is a good break, as it is
                // dropped and not printed. "hello world" at width 5 breaks at offset 5 and gives
                // "hello" and "world". Searching for the byte ' ' is sound in UTF-8, where the
                // bytes of longer characters are all 0x80 or above.
                for (std::size_t k = end; k > floor; --k) {
                    if (k < to && line_[k] == ' ') {
                        end = k;
                        break;
                    }
                }
            }
            if (!first) out_.insert(out_.end(), indent, ' ');
            emit(pos, end);
            pos = end;
            while (pos < to && line_[pos] == ' ') ++pos;
            // The blanks at the break have been skipped by now, so a line that ends in blanks
            // doesn't gain an empty row.
            if (pos < to) out_.push_back('\n');
            first = false;
        }
    }

    Bytes out_;
    Bytes line_;
    std::size_t rule_width_;
    CodePage page_;
    std::size_t columns_;
    std::size_t magnification_ = 1;
    MoneyStyle money_;
};

// 1 -> 00, 2 -> 11, 3 -> 22 (width and height multiplied alike).
std::uint8_t size_byte(const std::optional<std::uint8_t>& scale) {
    // Absent and 0 count as 1 and anything above 3 counts as 3, so the result is 00, 11 or 22.
    unsigned s = scale.value_or(1);
    if (s == 0) s = 1;
    if (s > 3) s = 3;
    return static_cast<std::uint8_t>((s - 1) + 16 * (s - 1));
}

// Compares ASCII letters without regard to case and other bytes exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Expects lower-case input, as the keys are lower case. An unknown source gives an empty view, and
// the caller then prints the source as it was sent.
std::string_view source_label(std::string_view lowered) {
    static constexpr std::pair<std::string_view, std::string_view> kSources[] = {
        {"uber_eats", "Uber Eats"},
        {"deliveroo", "Deliveroo"},
        {"just_eat", "Just Eat"},
        {"website", "Website"},
        {"woocommerce", "WooCommerce"},
        {"online", "Online"},
        {"pos", "POS"},
        {"kiosk", "Kiosk"},
        {"mobile", "Mobile"},
        {"waiter", "Waiter"},
        {"staff", "Staff Order"},
        {"tables", "Tables"},
        {"kitchen", "Kitchen Display"},
    };
    for (const auto& [key, label] : kSources)
        if (key == lowered) return label;
    return {};
}

// discount is the campaign discount or 0, rate is in percent, and vat is rounded to two decimals.
struct Totals {
    double discount, rate, vat, printed_total;
};

// With a discount, the VAT base is the document's total, or subtotal less campaign discount, not
// below 0, when that total isn't positive. Without one the base is the subtotal. Subtotal 100,
// discount 10, total 90 and an inclusive 20 % give VAT of 90 / 1.2 * 0.2 = 15.00 and a printed
// total of 90. For prices without VAT, the document's tax is taken as it is.
Totals totals_of(const OrderReceipt& o) {
    const double discount =
        o.campaign_discount && *o.campaign_discount > 0 ? *o.campaign_discount : 0.0;
    // A missing rate means 20 % and a missing flag means prices that include VAT.
    const double rate = o.vat_rate.value_or(20.0);
    const bool inclusive = o.vat_inclusive.value_or(true);
    // Half a cent or less counts as no discount, while a list of discount lines that isn't empty
    // counts as one whatever its amounts are.
    const bool discounted = discount > 0.005 || (o.discount_lines && !o.discount_lines->empty());
    const double base =
        discounted ? (o.total > 0 ? o.total : std::max(o.subtotal - discount, 0.0)) : o.subtotal;
    double vat = inclusive ? base / (1 + rate / 100) * rate / 100 : o.tax;
    vat = std::round(vat * 100) / 100;  // std::round is half away from zero
    const double printed_total = discounted ? base : (inclusive ? o.subtotal : o.total);
    return {discount, rate, vat, printed_total};
}

// The amounts the receipt works out must be numbers: a line beyond the range of a double, or the
// VAT of a -100 % rate, has no printed form. (Read amounts are finite: the parser refuses more.)
Result<void> check_amounts(const OrderReceipt& o) {
    auto finite = [](double value, std::string_view key) -> Result<void> {
        if (std::isfinite(value)) return {};
        return fail("invalid value: `" + std::string(key) + "` gives an amount that is not finite");
    };
    for (const auto& item : o.items) {
        // Two finite numbers can still multiply to infinity: 1e308 times 20 is beyond a double.
        // These are the same products the receipt prints.
        QRN_TRY(finite(item.price * static_cast<double>(item.quantity), "price"));
        if (item.customized_inventory_items)
            for (const auto& added : *item.customized_inventory_items)
                QRN_TRY(finite(added.customization_price * static_cast<double>(added.quantity),
                               "customization_price"));
    }
    // Tested whatever the template and show_vat say, so an order with such a rate is refused for a
    // kitchen ticket too.
    return finite(totals_of(o).vat, "vat_rate");
}

// The last four characters (code points) of a card number, or "****" when it is shorter.
std::string last_four(std::string_view number) {
    // Walks back from the end and counts lead bytes, so pos stops at the start of a character.
    // "12345678" gives "5678", while "123" gives "****" so that a short number is not printed in
    // full.
    std::size_t chars = 0;
    std::size_t pos = number.size();
    while (pos > 0 && chars < 4) {
        --pos;
        if ((static_cast<unsigned char>(number[pos]) & 0xC0) != 0x80) ++chars;
    }
    if (chars < 4) return "****";
    return std::string(number.substr(pos));
}

}  // namespace

// Writes the receipt from top to bottom: heading, order details, items, then either the kitchen
// ending or totals, payment, footer and QR code. It expects an OrderReceipt that passed from_json,
// since payload length and finite amounts are not tested again. Optional parts that are absent
// leave out their lines, and the words come from the document's labels or the default ones.
Bytes generate_receipt_content(std::uint32_t paper_width_mm, const OrderReceipt& o,
                               CodePage code_page) {
    static const ReceiptLabels kEnglish;
    const ReceiptLabels& w = o.labels ? *o.labels : kEnglish;
    MoneyStyle money_style;
    if (o.currency_sign) money_style.sign = *o.currency_sign;
    money_style.sign_after = o.currency_sign_after.value_or(false);
    if (o.decimal_mark) money_style.decimal_mark = *o.decimal_mark;
    // Half the width in millimetres serves as the rule length when the columns are unknown: 80 mm
    // gives 40 characters.
    Stream s(paper_width_mm / 2, code_page, o.paper_columns.value_or(0), money_style);
    const std::string_view tmpl = o.template_name ? std::string_view(*o.template_name) : "POS";
    // Matched in any ASCII case, unlike the exact comparisons of tmpl below. This flag decides
    // whether prices are printed and which ending is used.
    const bool kitchen = equals_ascii_ci(tmpl, "KITCHEN");
    const std::uint8_t title_size = size_byte(o.title_font_scale);
    const std::uint8_t body_size = size_byte(o.body_font_scale);

    // The reset comes first, as it would undo the code table, alignment and size chosen after it.
    s.raw({0x1B, 0x40});
    // The table has to match the page Stream encodes to, or letters outside ASCII print as others.
    // A page without a table sends no command.
    if (auto table = escpos_code_table(code_page)) s.raw({0x1B, 0x74, *table});
    s.centre();
    s.size(title_size);

    // Kept in a variable of its own because title may point into it. A banner of blanks alone
    // trims to empty and gives way to the template's title.
    std::string banner = o.banner ? trim_unicode(*o.banner) : std::string();
    std::string_view title;
    if (!banner.empty())
        title = banner;
    else if (tmpl == "KIOSK")
        title = w.kiosk_order;
    else if (tmpl == "MOBILE")
        title = w.mobile_order;
    else if (tmpl == "ONLINE")
        title = w.online_order;
    else if (tmpl == "KITCHEN")
        title = w.kitchen_order;
    else if (tmpl == "POS")
        title = w.pos_order;
    if (!title.empty()) {
        s.rule('=');
        s.line(title);
        // The banner has taken the title's place, so a kitchen ticket says what it is on a second
        // line.
        if (!banner.empty() && kitchen) s.line(w.kitchen_order);
        s.rule('=');
    } else {
        s.rule('=');
    }

    s.centre();
    s.size(title_size);
    s.line(o.restaurant_name);
    s.size(body_size);

    const bool has_postcode = o.postcode && !o.postcode->empty();
    if (!o.address.empty()) s.line(o.address);
    if (has_postcode) s.line(*o.postcode);
    if (!o.phone.empty()) {
        s.label(w.tel);
        s.line(o.phone);
    }
    s.rule('=');
    s.left();
    s.size(body_size);

    s.label(w.order_no);
    s.line(o.order_number);
    if (o.call_number && !o.call_number->empty()) {
        s.label(w.call_no);
        s.line(*o.call_number);
    }
    s.label(w.date);
    s.line(o.date);
    s.label(w.time);
    s.line(o.time);

    // A table number of "-" counts as no table.
    const bool has_table = o.table_number && !o.table_number->empty() && *o.table_number != "-";
    if (tmpl == "MOBILE") {
        // A table takes precedence over the customer's name here: for table 12 the customer line
        // holds the word for table followed by "-12".
        if (has_table) {
            s.label(w.customer);
            s.text(w.table);
            s.text("-");
            s.line(*o.table_number);
        } else if (!o.customer_name.empty()) {
            s.label(w.customer);
            s.line(o.customer_name);
        }
    } else {
        // Kiosk and online receipts print the customer line even when the name is empty; the
        // others leave it out.
        if (tmpl == "KIOSK" || tmpl == "ONLINE" || !o.customer_name.empty()) {
            s.label(w.customer);
            s.line(o.customer_name);
        }
        if (has_table) {
            s.label(w.table);
            s.line(*o.table_number);
        }
    }

    std::string_view order_type;
    // An absent order_type equals none of these texts and falls through to the template, as an
    // unknown one does. With neither known, as on a POS receipt, no order type line is printed.
    if (o.order_type == "dine_in")
        order_type = w.dine_in;
    else if (o.order_type == "takeaway")
        order_type = w.takeaway;
    else if (o.order_type == "delivery")
        order_type = w.delivery;
    else if (tmpl == "KIOSK")
        order_type = w.kiosk;
    else if (tmpl == "MOBILE")
        order_type = w.mobile;
    else if (tmpl == "ONLINE")
        order_type = w.online;
    if (!order_type.empty()) {
        s.label(w.order_type);
        s.line(order_type);
    }

    if (o.source) {
        auto label = source_label(lower_for_ascii_match(*o.source));
        s.label(w.source);
        s.line(label.empty() ? std::string_view(*o.source) : label);
    }

    if (o.staff_member) {
        // The name stands under the cashier label on POS receipts and under the staff label on
        // mobile and kitchen ones. Other templates print no staff line.
        if (tmpl == "POS") {
            s.label(w.cashier);
            s.line(o.staff_member->name);
        } else if (tmpl == "MOBILE" || tmpl == "KITCHEN") {
            s.label(w.staff);
            s.line(o.staff_member->name);
        }
    }
    s.rule('-');

    for (const auto& item : o.items) {
        s.text(item.name);
        s.text(" x");
        s.count(item.quantity);
        s.lf();
        if (!item.notes.empty()) {
            s.text("  ");
            s.label(w.note);
            s.line(item.notes);
        }
        if (item.customized_inventory_items && !item.customized_inventory_items->empty()) {
            s.text("  ");
            s.text(w.added);
            s.line(":");
            for (const auto& added : *item.customized_inventory_items) {
                s.text("    + ");
                s.text(added.inventory_item_name);
                // The amount shown is for all units of the addition: 3 at 0.50 print as " x3
                // (+1.50)". With a quantity below 2 there is no multiplier and the price of one
                // unit is shown.
                double price = added.customization_price;
                if (added.quantity >= 2) {
                    s.text(" x");
                    s.count(added.quantity);
                    price *= static_cast<double>(added.quantity);
                }
                // Free additions show their name without an amount.
                if (added.customization_price > 0) {
                    s.text(" (+");
                    s.money(price);
                    s.text(")");
                }
                s.lf();
            }
        }
        if (item.removed_inventory_items && !item.removed_inventory_items->empty()) {
            s.text("  ");
            s.text(w.removed);
            s.line(":");
            for (const auto& removed : *item.removed_inventory_items) {
                s.text("    - ");
                s.line(removed.inventory_item_name);
            }
        }
        if (!kitchen) {
            s.text("  ");
            // Price times quantity, the product check_amounts tested; the prices of additions
            // above are not part of it.
            s.money(item.price * static_cast<double>(item.quantity));
            s.lf();
        }
    }
    s.rule('-');

    // A kitchen ticket ends here, with its own rule, feeds and cut, so nothing below about money,
    // payment or the footer reaches it.
    if (kitchen) {
        s.text("*** ");
        s.text(w.prepare);
        s.line(" ***");
        s.centre();
        s.rule('=');
        s.lf();
        s.lf();
        s.lf();
        s.cut();
        return s.take();
    }

    const auto [discount, rate, vat, printed_total] = totals_of(o);

    s.label(w.subtotal);
    s.money(o.subtotal);
    s.lf();
    // A list of discount lines, even an empty one, replaces the single campaign line, so the same
    // discount isn't printed twice. In both branches amounts up to 0.005 are left out, and the
    // minus is written as text in front of a positive amount.
    if (!o.discount_lines) {
        if (discount > 0.005) {
            s.text(w.discount);
            s.text(": -");
            s.money(discount);
            s.lf();
        }
    } else {
        for (const auto& line : *o.discount_lines) {
            if (line.amount > 0.005) {
                s.text(line.label);
                s.text(": -");
                s.money(line.amount);
                s.lf();
            }
        }
    }
    // Printed unless the document turns it off; leaving it out doesn't change the total.
    if (o.show_vat.value_or(true)) {
        s.text(w.vat);
        s.text(" (");
        // Truncated toward zero, saturating like a checked float-to-integer conversion.
        double whole = std::trunc(rate);
        // Converting a double outside the range of long long is undefined behaviour, and 9.2e18
        // lies just inside it. A rate of 17.5 shows as 17 %, while the VAT amount is worked out
        // with the full 17.5.
        whole = std::clamp(whole, -9.2e18, 9.2e18);
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(whole));
        s.text(std::string_view(buf, n));
        s.text("%): ");
        s.money(vat);
        s.lf();
    }
    s.rule('=');
    // The total is printed in the title's size; the body size is restored for the lines after it.
    s.size(title_size);
    s.label(w.total);
    s.money(printed_total);
    s.lf();
    s.size(body_size);

    // Needs both the flag and more than one person. The amount per person comes from the document
    // and is not worked out here.
    if (o.split_bill.value_or(false) && o.number_of_people && *o.number_of_people > 1) {
        s.rule('-');
        s.centre();
        s.line(w.split_bill);
        s.left();
        s.text(w.split_between);
        s.text(" ");
        s.count(*o.number_of_people);
        s.text(" ");
        s.line(w.people);
        if (o.per_person_amount) {
            s.label(w.per_person);
            s.money(*o.per_person_amount);
            s.lf();
        }
        s.rule('-');
    }

    // Printed when number, count and amount are all present, for example "1/3: 12.50" after the
    // label.
    if (o.part_number && o.part_count && o.part_amount) {
        s.text(w.part);
        s.text(" ");
        s.count(*o.part_number);
        s.text("/");
        s.count(*o.part_count);
        s.text(": ");
        s.money(*o.part_amount);
        s.lf();
    }
    // A payment method of "INFO" or an empty one prints neither the payment line nor the card line
    // under it.
    if (!o.payment_method.empty() && o.payment_method != "INFO") {
        s.label(w.payment);
        s.line(o.payment_method);
        if (o.card_info) {
            s.label(w.card);
            s.text("****");
            s.line(last_four(o.card_info->card_number));
        }
    }
    // Cash given and change are independent: each is printed when present, even when it is zero.
    if (o.cash_given) {
        s.label(w.cash_given);
        s.money(*o.cash_given);
        s.lf();
    }
    if (o.change) {
        s.label(w.change);
        s.money(*o.change);
        s.lf();
    }

    s.rule('=');
    s.centre();
    std::string footer = o.footer_text ? trim_unicode(*o.footer_text) : std::string();
    // A footer that is absent or holds blanks alone gives way to the thank-you label.
    if (footer.empty()) footer = trim_unicode(w.thank_you);
    for_each_line(footer, [&](std::string_view line) {
        // Each line is trimmed separately, as blanks around inner line breaks survive the trim of
        // the whole footer and would push centred text aside. An empty line inside the footer
        // prints as a blank line.
        s.line(replace_typographic(trim_unicode(line), /*quotes=*/true));
    });

    if (o.qr_payload) {
        // The same trim as in from_json, so the length tested there is the length stored here. A
        // payload of blanks alone prints neither code nor caption.
        std::string payload = trim_unicode(*o.qr_payload);
        if (!payload.empty()) {
            s.lf();
            if (o.qr_caption) {
                // With quotes off, dashes are replaced and typographic quotes stay as they are.
                std::string caption = replace_typographic(trim_unicode(*o.qr_caption), false);
                if (!caption.empty())
                    for_each_line(caption,
                                  [&](std::string_view line) { s.line(trim_unicode(line)); });
            }
            s.centre();
            // The settings come before the store command and the print command comes last, since
            // it prints what has been stored.
            s.raw({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
            s.raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x06});
            s.raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});
            // Counts the bytes 31 50 30 along with the payload: 45 bytes give 48, sent as 30 00.
            const std::size_t stored = payload.size() + 3;
            s.raw({0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(stored & 0xFF),
                   static_cast<std::uint8_t>((stored >> 8) & 0xFF), 0x31, 0x50, 0x30});
            // Must follow the store command directly and unchanged. Passing it through text could
            // drop or convert bytes, and the printer would then take the start of the next command
            // as payload.
            s.data(payload);
            s.raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
            s.lf();
        }
    }

    s.rule('=');
    s.lf();
    s.lf();
    s.cut();
    return s.take();
}

}  // namespace qrn
