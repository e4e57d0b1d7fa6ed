#pragma once

// Orders taken at the till: stored locally first with a human order number, and queued for the
// backend in the same transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

enum class OrderStatus { Pending, Preparing, Ready, Served, Cancelled };

// Lenient: compared in lower case; anything unknown (or empty) is Pending.
OrderStatus parse_order_status(std::string_view text);
// "Pending", "Preparing", ... as the page sees them.
std::string_view order_status_name(OrderStatus status);
// "pending", "preparing", ... as the table stores them.
std::string_view order_status_word(OrderStatus status);
// The stored word, compared exactly; anything else is Pending.
OrderStatus order_status_from_word(std::string_view word);

struct OrderItem {
    std::string product_id;
    std::uint32_t quantity = 0;
    std::optional<std::string> notes;
    std::vector<std::string> modifications;
    std::optional<std::string> product_name;
    std::optional<double> unit_price;
    std::optional<double> line_total;
    // Carried through unchanged; the host never looks inside.
    std::optional<Json> pizza_ingredients;
    std::optional<Json> customized_inventory_items;
    std::optional<Json> removed_inventory_items;

    static Result<OrderItem> from_json(const Json& j);
    Json to_json() const;
};

struct Order {
    std::string id;
    std::optional<std::string> order_number;
    std::optional<std::uint32_t> table_number;
    std::optional<std::string> customer_name;
    std::optional<std::string> customer_phone;
    std::optional<std::string> customer_address;
    std::vector<OrderItem> items;
    double total = 0;
    OrderStatus status = OrderStatus::Pending;
    std::optional<std::string> source;
    std::optional<std::string> staff_member;
    std::optional<std::string> order_type;
    std::optional<std::string> payment_method;
    std::optional<std::string> payment_status;
    std::string created_at;
    std::string updated_at;

    static Result<Order> from_json(const Json& j);
    Json to_json() const;
};

struct CreateOrderResult {
    std::string order_id;
    std::string order_number;
    Json to_json() const;
};

// The current UTC time as RFC 3339 text.
std::string default_timestamp();

// The 6-character suffix of an order number: the id's first ASCII letters and digits, upper case.
std::string order_number_suffix(std::string_view id);

// Stores the order as pending with a free order number and queues its `create` item, both in one
// transaction.
Result<CreateOrderResult> insert_order_local(Database& db, Order order);
Result<Json> create_order_local_first(Database& db, Order order);

// Every stored order, newest first, as the page's order objects.
Result<Json> get_orders(Database& db);
// The same listing written straight as JSON text: exactly dump_json of get_orders' result, with
// the same errors, without building the document.
Result<std::string> get_orders_text(Database& db);
// A stored `items` text as the listing's item array (the document road of both listings).
Result<Json> order_items_json(std::string_view text);
// The items as the host stores them: exactly dump_json of the array of their to_json objects,
// written without building it.
std::string order_items_text(const std::vector<OrderItem>& items);

// Stores the new status and queues an `update` item, both in one transaction.
Result<Json> update_order_status(Database& db, std::string_view order_id, std::string_view status);

// Lines another till or tablet asked to add to this station's order: appended after the stored
// ones, the total grown by their totals, an `update` item queued and the change's id kept, all in
// one transaction. A change id already applied changes nothing ({applied: false}); otherwise
// {applied: true, items, total}. An unknown order is an error.
inline constexpr std::size_t kMaxChangeIdBytes = 120;
inline constexpr std::size_t kMaxAddedLines = 100;
Result<Json> add_order_lines(Database& db, std::string_view order_id, std::string_view change_id,
                             const std::vector<OrderItem>& items);
// The order moved to another table (staff moved the guests): stored with an `update` item
// queued, in one transaction. An unknown order is an error.
Result<Json> move_order_to_table(Database& db, std::string_view order_id,
                                 std::uint32_t table_number);
// The table behind the kept change ids; run with the schema.
Result<void> prepare_order_changes(Connection& conn);

// The open (pending or preparing) orders of an in-memory order map.
Json get_kitchen_orders(const std::unordered_map<std::string, Order>& order_cache);

}  // namespace qrn::store
