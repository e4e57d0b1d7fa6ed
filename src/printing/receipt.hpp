#pragma once

// The receipt document the page sends for printing, and its ESC/POS rendering for an 80 mm
// thermal printer: a customer receipt with totals, payment and an optional QR code, or a
// kitchen ticket without prices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "printing/code_page.hpp"

namespace qrn {

// An added ingredient.
struct CustomizedInventoryItem {
    std::string inventory_item_name;
    std::uint32_t quantity = 0;
    double customization_price = 0;  // price of one unit

    static Result<CustomizedInventoryItem> from_json(const Json& j);
};

struct RemovedInventoryItem {
    std::string inventory_item_name;

    static Result<RemovedInventoryItem> from_json(const Json& j);
};

struct ReceiptItem {
    std::string name;
    std::uint32_t quantity = 0;
    double price = 0;  // unit price
    std::string notes;
    std::optional<std::vector<CustomizedInventoryItem>> customized_inventory_items;
    std::optional<std::vector<RemovedInventoryItem>> removed_inventory_items;

    static Result<ReceiptItem> from_json(const Json& j);
};

struct ReceiptDiscountLine {
    std::string label;
    double amount = 0;  // positive; printed as a deduction

    static Result<ReceiptDiscountLine> from_json(const Json& j);
};

struct CardInfo {
    std::string card_number;
    std::string card_type;
    std::string expiry_date;
    std::string holder_name;

    static Result<CardInfo> from_json(const Json& j);
    Json to_json() const;
};

struct StaffMember {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> role;

    static Result<StaffMember> from_json(const Json& j);
    Json to_json() const;
};

// The fixed words of the stream, in the restaurant's language. Each is optional in the document
// (`labels`); a missing one keeps the English word. Words are printed as given, followed by the
// ": " or the stars the stream puts around them.
struct ReceiptLabels {
    std::string pos_order = "POS ORDER";
    std::string kiosk_order = "KIOSK ORDER";
    std::string mobile_order = "MOBILE ORDER";
    std::string online_order = "ONLINE ORDER";
    std::string kitchen_order = "KITCHEN ORDER";
    std::string tel = "Tel";
    std::string order_no = "Order No";
    std::string call_no = "Call No";
    std::string date = "Date";
    std::string time = "Time";
    std::string customer = "Customer";
    std::string table = "Table";
    std::string order_type = "Order Type";
    std::string dine_in = "Dine-In";
    std::string takeaway = "Takeaway";
    std::string delivery = "Delivery";
    std::string kiosk = "Kiosk";
    std::string mobile = "Mobile";
    std::string online = "Online";
    std::string source = "Source";
    std::string cashier = "Cashier";
    std::string staff = "Staff";
    std::string note = "Not";
    std::string added = "Added";
    std::string removed = "Removed";
    std::string prepare = "PREPARE";
    std::string subtotal = "Subtotal";
    std::string discount = "Discount";
    std::string vat = "VAT";
    std::string total = "TOTAL";
    std::string split_bill = "SPLIT BILL";
    std::string split_between = "Split between";
    std::string people = "people";
    std::string per_person = "Per Person";
    std::string payment = "Payment";
    std::string card = "Card";
    std::string part = "Part";
    std::string cash_given = "Cash given";
    std::string change = "Change";
    std::string thank_you = "Thank you!";

    // Unknown keys are passed over (a newer page may send more); a word is at most 64 bytes.
    static Result<ReceiptLabels> from_json(const Json& j);
};

struct OrderReceipt {
    std::string order_number;
    std::string date;
    std::string time;
    std::string restaurant_name;
    std::string address;
    std::string phone;
    std::optional<std::string> postcode;
    std::string customer_name;
    std::optional<std::string> order_type;
    std::optional<std::string> table_number;
    std::vector<ReceiptItem> items;
    double subtotal = 0;
    double tax = 0;
    double total = 0;
    std::optional<double> campaign_discount;
    std::optional<std::vector<ReceiptDiscountLine>> discount_lines;
    std::optional<double> vat_rate;
    std::optional<bool> vat_inclusive;
    std::optional<bool> show_vat;
    std::string payment_method;
    std::optional<CardInfo> card_info;
    std::optional<StaffMember> staff_member;
    std::optional<std::string> template_name;  // JSON key "template"
    std::optional<std::string> banner;
    std::optional<std::string> source;
    std::optional<bool> split_bill;
    std::optional<std::uint32_t> number_of_people;
    std::optional<double> per_person_amount;
    std::optional<std::string> footer_text;
    std::optional<std::string> qr_payload;
    std::optional<std::string> qr_caption;
    std::optional<std::uint8_t> title_font_scale;
    std::optional<std::uint8_t> body_font_scale;

    // Additions of this system, every one optional: a document without them prints exactly as
    // before. The fixed words; the currency sign (before the amount, or after it and a blank) and
    // the decimal mark of printed money; the order's call number; cash given and change; the part
    // of a split bill this receipt pays (its number, the count of parts, its amount); and the
    // columns of the paper at normal size, to which long lines are wrapped and separator lines cut.
    std::optional<ReceiptLabels> labels;
    std::optional<std::string> currency_sign;
    std::optional<bool> currency_sign_after;
    std::optional<std::string> decimal_mark;
    std::optional<std::string> call_number;
    std::optional<double> cash_given;
    std::optional<double> change;
    std::optional<std::uint32_t> part_number;
    std::optional<std::uint32_t> part_count;
    std::optional<double> part_amount;
    std::optional<std::uint8_t> paper_columns;

    // Errors read like "missing field `name`" or "invalid type: ..., expected a string".
    static Result<OrderReceipt> from_json(const Json& j);
};

// The complete stream, from the initialise command to the single cut. Separator lines are half
// the paper width (in millimetres) long, in characters, unless the document gives its columns.
// Under a code page the stream selects it (ESC t n, after the initialise command) and its text is
// written in it; QR data stay as they are.
Bytes generate_receipt_content(std::uint32_t paper_width_mm, const OrderReceipt& receipt,
                               CodePage code_page = CodePage::Utf8);

}  // namespace qrn
