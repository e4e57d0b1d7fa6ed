#pragma once

// The receipt document the page sends for printing, and its ESC/POS rendering for an 80 mm
// thermal printer: a customer receipt with totals, payment and an optional QR code, or a
// kitchen ticket without prices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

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

    // Errors read like "missing field `name`" or "invalid type: ..., expected a string".
    static Result<OrderReceipt> from_json(const Json& j);
};

// The complete stream, from the initialise command to the single cut. Separator lines are half
// the paper width (in millimetres) long, in characters.
Bytes generate_receipt_content(std::uint32_t paper_width_mm, const OrderReceipt& receipt);

}  // namespace qrn
