#pragma once

// JSON text appended straight to a buffer, byte for byte what dump_json writes for the same
// value: strings escaped alike (invalid UTF-8 replaced), floats in the same shortest form,
// non-finite floats as null. Large listings are written this way instead of being built as a
// document first and then dumped.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrn::store::json_text {

// An order item's keys, in the order the host writes them.
inline constexpr std::array<std::string_view, 10> kItemKeys = {"product_id",
                                                               "quantity",
                                                               "notes",
                                                               "modifications",
                                                               "product_name",
                                                               "unit_price",
                                                               "line_total",
                                                               "pizza_ingredients",
                                                               "customized_inventory_items",
                                                               "removed_inventory_items"};

void append_string(std::string& out, std::string_view text);
void append_float(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// Re-writes a stored items array (the JSON text of a list of order items) as the host writes
// it, when every item already has the host's own shape: the ten keys in order, each of its type,
// `quantity` unsigned and within 32 bits, the unit price and line total floats or null, and no
// repeated key anywhere inside. Returns false, with `out` possibly extended, when the text is not
// JSON or any item differs; the caller then truncates and takes the general road, which also
// produces the error text.
bool append_canonical_items(std::string& out, std::string_view items_text);

}  // namespace qrn::store::json_text
