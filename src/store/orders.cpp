/*
 * Keeps the restaurant's orders in SQLite and turns them into the JSON that the page and the
 * backend read. Each change (a new order, a status, added lines, another table) takes the pool's
 * writer, begins an immediate transaction, writes the `orders` row and a `sync_queue` row, and
 * commits both together. Listings take a reader and build each order either as a JSON document or
 * directly as text, and the two forms must agree key for key. Items travel between `OrderItem`
 * records, JSON documents and the text in the `items` column. `prepare_order_changes` has to have
 * run before lines can be added, since that step records each change id it has applied.
 */
#include "store/orders.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "store/json_text.hpp"

namespace qrn::store {

namespace {

// Indexed by the numeric value of `OrderStatus`, like `kStatusNames` below: both arrays must
// follow the order of the enumerators, and a new status needs an entry in each. These lower-case
// words are what the `status` column holds.
constexpr std::array<std::string_view, 5> kStatusWords = {"pending", "preparing", "ready", "served",
                                                          "cancelled"};
// The capitalised forms go into the JSON for the page and into the queued status updates, not into
// the `orders` table.
constexpr std::array<std::string_view, 5> kStatusNames = {"Pending", "Preparing", "Ready", "Served",
                                                          "Cancelled"};

// Today's date in UTC as eight digits, for example 20240105 for 5 January 2024. As it is UTC and
// not local time, the date in an order number can change at another moment than midnight in the
// restaurant.
std::string utc_date_digits() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two additions. Three ints of at
    // most 11 characters each and the terminator fit in the 40 bytes.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Used for the last-resort order number in `free_order_number`, where the dated numbers have all
// clashed.
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    // Both branches are spelled out as `Json` so that the conditional has one type; an empty
    // optional becomes a JSON null and the key stays in the object.
    return value ? Json(*value) : Json(nullptr);
}

// 64 MiB (67,108,864 bytes), the most that `get_orders_text` reserves in advance. It limits the
// reservation only, not the length of the listing.
constexpr std::size_t kMaxListingHint = 64u << 20;

// Parameters ?1 to ?13 mean the same in this statement and the next, so `insert_order_local` binds
// them once for whichever it prepared and adds ?14 only for the second. A column added to one must
// be added to the other at the same position.
constexpr const char* kInsertOrder =
    "INSERT INTO orders (id, order_number, table_number, customer_name, customer_phone, "
    "customer_address, items, total, status, source, staff_member, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// Some earlier tables carry a `payload` column that must be filled.
constexpr const char* kInsertOrderWithPayload =
    "INSERT INTO orders (id, order_number, table_number, customer_name, customer_phone, "
    "customer_address, items, total, status, source, staff_member, created_at, updated_at, "
    "payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// The first free number: the candidate itself, then the dated suffix with a counter, and after
// 1000 clashes the Unix time. A failed lookup counts as free (the UNIQUE constraint decides).
std::string free_order_number(Connection& conn, std::string candidate, const std::string& suffix) {
    // Counts the clashes so far and doubles as the number's last part. If ORD-20240105-3F9A1C is
    // taken, the next try is ORD-20240105-3F9A1C-1, then -2, and so on.
    std::uint32_t attempt = 0;
    for (;;) {
        auto stmt = conn.prepare("SELECT COUNT(*) FROM orders WHERE order_number = ?1");
        if (!stmt) return candidate;
        stmt->bind(1, candidate);
        auto row = stmt->step();
        if (!row || !*row || stmt->integer(0).value_or(0) == 0) return candidate;
        ++attempt;
        // Built anew from the date and the suffix, not from the previous candidate. A number that
        // came with the order, say A17, is therefore dropped altogether once it clashes.
        candidate = "ORD-" + utc_date_digits() + "-" + suffix + "-" + std::to_string(attempt);
        // Reached with `attempt` at 1001, after the suffixes -1 to -1000 have been looked up and
        // found taken. The number returned here is not looked up itself.
        if (attempt > 1000) return "ORD-" + std::to_string(unix_seconds());
    }
}

// The three overloads write an absent value as the bare word null, so a key written before the
// call always gets a value and the object stays well formed.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        json_text::append_string(out, *text);
    else
        out += "null";
}

void append_optional(std::string& out, const std::optional<double>& value) {
    if (value)
        json_text::append_float(out, *value);
    else
        out += "null";
}

void append_optional(std::string& out, const std::optional<Json>& value) {
    // An optional that holds a JSON null and an empty optional give the same text, so a reader
    // can't tell them apart afterwards.
    out += value ? dump_json(*value) : "null";
}

// The sync payload's keys from `table_number` to `staff_member`, with a comma before each: the
// part that does not depend on the order number and times, written before the order's
// transaction.
std::string payload_middle(const Order& order, std::string_view items_text) {
    // `order.id` must be final before the call, as it is written here as `client_order_id`;
    // `insert_order_local` fills in an empty id first for that reason.
    std::string out;
    out.reserve(items_text.size() + 512);
    out += ",\"table_number\":";
    // Zero is written as a number; only an absent table gives null.
    if (order.table_number)
        json_text::append_unsigned(out, *order.table_number);
    else
        out += "null";
    out += ",\"customer_name\":";
    append_optional(out, order.customer_name);
    out += ",\"customer_phone\":";
    append_optional(out, order.customer_phone);
    out += ",\"customer_address\":";
    append_optional(out, order.customer_address);
    out += ",\"items\":";
    // Spliced in as it stands, without quoting or checking, so the caller has to pass a complete
    // JSON array, as `order_items_text` makes it.
    out += items_text;
    out += ",\"total\":";
    json_text::append_float(out, order.total);
    // The same amount under a second key: a change to how the total is worked out must reach both.
    out += ",\"total_amount\":";
    json_text::append_float(out, order.total);
    // Fixed words, whatever status or source the order came with. They match the "pending" and
    // "pos" that `insert_order_local` binds for the row, so the row and its queue item agree.
    out += ",\"status\":\"pending\",\"source\":\"pos\",\"order_type\":";
    append_optional(out, order.order_type);
    out += ",\"payment_method\":";
    append_optional(out, order.payment_method);
    out += ",\"payment_status\":";
    // The one optional here that doesn't fall back to null: an order without a payment status is
    // sent as "unpaid". The `orders` insert has no such column, so this value reaches the queue
    // only.
    json_text::append_string(out, order.payment_status ? *order.payment_status : "unpaid");
    out += ",\"client_order_id\":";
    json_text::append_string(out, order.id);
    out += ",\"staff_member\":";
    append_optional(out, order.staff_member);
    return out;
}

// Column positions of a `SELECT * FROM orders` row, found once per query.
struct OrderColumns {
    // -1 means the table has no such column. The readers test for it before they touch the
    // statement, so a table with fewer columns can still be listed as long as the required ones
    // are there.
    int id = -1, order_number = -1, table_number = -1, customer_name = -1, customer_phone = -1,
        customer_address = -1, items = -1, total = -1, status = -1, source = -1, staff_member = -1,
        created_at = -1, updated_at = -1, payment_status = -1;

    // Goes by name because `SELECT *` gives the columns in the table's own order, which can differ
    // between databases. Columns with other names, such as `payload`, are passed over.
    explicit OrderColumns(const Statement& stmt) {
        for (int i = 0; i < stmt.column_count(); ++i) {
            auto name = stmt.column_name(i);
            if (name == "id")
                id = i;
            else if (name == "order_number")
                order_number = i;
            else if (name == "table_number")
                table_number = i;
            else if (name == "customer_name")
                customer_name = i;
            else if (name == "customer_phone")
                customer_phone = i;
            else if (name == "customer_address")
                customer_address = i;
            else if (name == "items")
                items = i;
            else if (name == "total")
                total = i;
            else if (name == "status")
                status = i;
            else if (name == "source")
                source = i;
            else if (name == "staff_member")
                staff_member = i;
            else if (name == "created_at")
                created_at = i;
            else if (name == "updated_at")
                updated_at = i;
            else if (name == "payment_status")
                payment_status = i;
        }
    }
};

// Appends a key the object does not have yet, without ordered_json's search for it.
void put(Json& object, std::string_view key, Json value) {
    // nlohmann's ordered object is a vector of pairs underneath, and this appends to that vector
    // directly. Nothing checks for a duplicate, so a caller that puts the same key twice gets an
    // object with the key twice.
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
        .emplace_back(std::string(key), std::move(value));
}

// For fields an order can lack: a missing column and a value that can't be read as text both come
// out as null, and the row stays readable.
Json text_or_null(const Statement& stmt, int column) {
    if (column < 0) return nullptr;
    auto text = stmt.text_view(column);
    return text ? Json(*text) : Json(nullptr);
}

// The strict counterpart of `text_or_null`, for fields without which the row is no order. `name`
// serves the error message only.
Result<Json> required_text(const Statement& stmt, int column, const char* name) {
    if (column >= 0)
        if (auto value = stmt.text_view(column)) return Json(*value);
    return fail(std::string("column `") + name + "` is missing, NULL or not text");
}

// True when a stored item already has the shape the host writes (the ten keys in order, each of
// its type), so it can be passed on as parsed.
bool canonical_item(const Json& item) {
    // The size check comes first because the lines below index the fields by position; with fewer
    // than ten they would read past the end.
    if (!item.is_object() || item.size() != json_text::kItemKeys.size()) return false;
    // The object's fields as the vector they are stored in, by position.
    const auto& fields =
        static_cast<const Json::object_t::Container&>(item.get_ref<const Json::object_t&>());
    for (std::size_t i = 0; i < json_text::kItemKeys.size(); ++i)
        if (fields[i].first != json_text::kItemKeys[i]) return false;
    auto optional_string = [](const Json& v) { return v.is_null() || v.is_string(); };
    // Whole numbers don't pass: an item with a price stored as 5 goes through `OrderItem`, whose
    // double is then written as a float. That way prices have one form in the output.
    auto optional_float = [](const Json& v) { return v.is_null() || v.is_number_float(); };
    const Json& quantity = fields[1].second;
    // Quantities up to 4,294,967,295 pass, the range of the record's 32-bit field. A larger or
    // negative one is left to `OrderItem::from_json` to judge.
    if (!fields[0].second.is_string() || !quantity.is_number_unsigned() ||
        quantity.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return false;
    if (!optional_string(fields[2].second) || !fields[3].second.is_array()) return false;
    for (const auto& m : fields[3].second)
        if (!m.is_string()) return false;
    // The last three fields, positions 7 to 9, aren't tested: the record carries them as free
    // JSON, so whatever they hold would come out unchanged anyway.
    return optional_string(fields[4].second) && optional_float(fields[5].second) &&
           optional_float(fields[6].second);
}

// One row as the page's order object. A row the store cannot read (NULL id, mistyped total, ...)
// fails the whole listing.
Result<Json> order_row_json(const Statement& stmt, const OrderColumns& col, bool& items_failed) {
    // The sixteen keys put below stand in the same order as in `append_order_row` and
    // `Order::to_json`. The order shows in the dumped text, so a new field has to go into all
    // three at the same place.
    Json o = Json::object();
    o.get_ref<Json::object_t&>().reserve(16);
    put(o, "id", QRN_TRY(required_text(stmt, col.id, "id")));
    put(o, "order_number", text_or_null(stmt, col.order_number));
    Json table = nullptr;
    if (col.table_number >= 0 && !stmt.is_null(col.table_number)) {
        auto n = stmt.integer(col.table_number);
        // The column holds a signed 64-bit integer, so the value is checked before it is narrowed
        // below. Without this, 4294967297 would silently turn into table 1.
        if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max())
            return fail("column `table_number` is not an unsigned 32-bit integer");
        table = static_cast<std::uint32_t>(*n);
    }
    put(o, "table_number", std::move(table));
    put(o, "customer_name", text_or_null(stmt, col.customer_name));
    put(o, "customer_phone", text_or_null(stmt, col.customer_phone));
    put(o, "customer_address", text_or_null(stmt, col.customer_address));

    auto items_text = col.items >= 0 ? stmt.text_view(col.items) : std::nullopt;
    if (!items_text) return fail("column `items` is missing, NULL or not text");
    auto items = order_items_json(*items_text);
    if (!items) {
        // Tells the caller that the items were at fault and not the row, which decides the opening
        // words of its error message. It stays as the caller set it in all other cases.
        items_failed = true;
        return fail(items.error());
    }
    put(o, "items", std::move(*items));

    auto total = col.total >= 0 ? stmt.real(col.total) : std::nullopt;
    if (!total) return fail("column `total` is missing, NULL or not a number");
    put(o, "total", *total);
    auto status = col.status >= 0 ? stmt.text_view(col.status) : std::nullopt;
    if (!status) return fail("column `status` is missing, NULL or not text");
    // Stored word to name, for example "ready" to "Ready". A word outside the list doesn't fail
    // the row but shows as "Pending".
    put(o, "status", order_status_name(order_status_from_word(*status)));
    put(o, "source", text_or_null(stmt, col.source));
    put(o, "staff_member", text_or_null(stmt, col.staff_member));
    // This key and the next are null for each listed order, as `OrderColumns` looks for neither
    // column; they keep the object in the shape `Order::to_json` gives.
    put(o, "order_type", nullptr);
    put(o, "payment_method", nullptr);
    put(o, "payment_status", text_or_null(stmt, col.payment_status));
    put(o, "created_at", QRN_TRY(required_text(stmt, col.created_at, "created_at")));
    put(o, "updated_at", QRN_TRY(required_text(stmt, col.updated_at, "updated_at")));
    return o;
}

void append_text_or_null(std::string& out, const Statement& stmt, int column) {
    auto text = column >= 0 ? stmt.text_view(column) : std::nullopt;
    if (text)
        json_text::append_string(out, *text);
    else
        out += "null";
}

// On false nothing has been appended, but the key written before the call still stands in `out`,
// so the caller has to drop the whole row.
bool append_required_text(std::string& out, const Statement& stmt, int column) {
    auto text = column >= 0 ? stmt.text_view(column) : std::nullopt;
    if (!text) return false;
    json_text::append_string(out, *text);
    return true;
}

// The row as order_row_json would give it, dumped, written straight to `out`. Returns false
// (leaving `out` extended) for any row it cannot write that way: a stored items list in another
// shape than the host's own, or a row order_row_json rejects.
bool append_order_row(std::string& out, const Statement& stmt, const OrderColumns& col) {
    // Key names, key order and null rules have to stay those of `order_row_json`, because one
    // listing can mix rows from both. Each false below leaves half an object behind, which
    // `get_orders_text` cuts off before it tries the other way.
    out += "{\"id\":";
    if (!append_required_text(out, stmt, col.id)) return false;
    out += ",\"order_number\":";
    append_text_or_null(out, stmt, col.order_number);
    out += ",\"table_number\":";
    if (col.table_number >= 0 && !stmt.is_null(col.table_number)) {
        auto n = stmt.integer(col.table_number);
        // The same range as in `order_row_json`, but without a message: the row is read again
        // there, and the error text comes from that second attempt.
        if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return false;
        json_text::append_integer(out, *n);
    } else {
        out += "null";
    }
    out += ",\"customer_name\":";
    append_text_or_null(out, stmt, col.customer_name);
    out += ",\"customer_phone\":";
    append_text_or_null(out, stmt, col.customer_phone);
    out += ",\"customer_address\":";
    append_text_or_null(out, stmt, col.customer_address);
    out += ",\"items\":";
    auto items_text = col.items >= 0 ? stmt.text_view(col.items) : std::nullopt;
    // Checks the stored text while copying it to `out`, without building a document from it. Items
    // in another shape are refused here and then converted by way of `OrderItem`.
    if (!items_text || !json_text::append_canonical_items(out, *items_text)) return false;
    out += ",\"total\":";
    auto total = col.total >= 0 ? stmt.real(col.total) : std::nullopt;
    if (!total) return false;
    json_text::append_float(out, *total);
    out += ",\"status\":\"";
    auto status = col.status >= 0 ? stmt.text_view(col.status) : std::nullopt;
    if (!status) return false;
    // Written without escaping, which works because the names in `kStatusNames` are plain letters.
    out += order_status_name(order_status_from_word(*status));
    out += "\",\"source\":";
    append_text_or_null(out, stmt, col.source);
    out += ",\"staff_member\":";
    append_text_or_null(out, stmt, col.staff_member);
    out += ",\"order_type\":null,\"payment_method\":null,\"payment_status\":";
    append_text_or_null(out, stmt, col.payment_status);
    out += ",\"created_at\":";
    if (!append_required_text(out, stmt, col.created_at)) return false;
    out += ",\"updated_at\":";
    if (!append_required_text(out, stmt, col.updated_at)) return false;
    out += '}';
    return true;
}

}  // namespace

// The stored items text as the page's item array. Items in another shape go through the record
// (defaults filled, unknown keys dropped); an invalid item fails with the reader's text.
Result<Json> order_items_json(std::string_view text) {
    // Text that isn't JSON ends the call here with the parser's error. An empty array passes and
    // gives an empty array.
    auto items = QRN_TRY(parse_json(text));
    if (!items.is_array()) return fail(invalid_type(items, "a sequence"));
    for (auto& item : items) {
        if (canonical_item(item)) continue;
        // Replaces the item in place, so the list keeps its order and length. The first item that
        // can't be read fails the whole list, not just that item.
        item = QRN_TRY(OrderItem::from_json(item)).to_json();
    }
    return items;
}

// Writes the same ten keys in the same order as `OrderItem::to_json`, and that is the shape
// `canonical_item` and the direct writer look for. If this drifted from them, new rows would still
// be readable but each would take the slower way through the record.
std::string order_items_text(const std::vector<OrderItem>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // The opening bracket alone is one byte, so a longer text means an item came before and a
        // comma is due. An empty list gives "[]".
        if (out.size() > 1) out.push_back(',');
        out += "{\"product_id\":";
        json_text::append_string(out, item.product_id);
        out += ",\"quantity\":";
        json_text::append_unsigned(out, item.quantity);
        out += ",\"notes\":";
        append_optional(out, item.notes);
        out += ",\"modifications\":[";
        for (std::size_t i = 0; i < item.modifications.size(); ++i) {
            if (i > 0) out.push_back(',');
            json_text::append_string(out, item.modifications[i]);
        }
        out += "],\"product_name\":";
        append_optional(out, item.product_name);
        out += ",\"unit_price\":";
        append_optional(out, item.unit_price);
        out += ",\"line_total\":";
        append_optional(out, item.line_total);
        out += ",\"pizza_ingredients\":";
        append_optional(out, item.pizza_ingredients);
        out += ",\"customized_inventory_items\":";
        append_optional(out, item.customized_inventory_items);
        out += ",\"removed_inventory_items\":";
        append_optional(out, item.removed_inventory_items);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

// For text from outside, in any mix of cases: "READY" and "Ready" both give `Ready`. Surrounding
// spaces aren't trimmed, so " ready" is an unknown word.
OrderStatus parse_order_status(std::string_view text) {
    return order_status_from_word(ascii_lower(text));
}

// Compares exactly and expects the lower-case word, as the column holds it; callers with text from
// elsewhere go through `parse_order_status`.
OrderStatus order_status_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kStatusWords.size(); ++i)
        if (word == kStatusWords[i]) return static_cast<OrderStatus>(i);
    // The fallback is a real status and not an error, so a caller can't see from the result that
    // the word was unknown.
    return OrderStatus::Pending;
}

// The value must be one of the five enumerators, since the index into the array isn't checked. The
// same goes for `order_status_word`.
std::string_view order_status_name(OrderStatus status) {
    return kStatusNames[static_cast<std::size_t>(status)];
}

std::string_view order_status_word(OrderStatus status) {
    return kStatusWords[static_cast<std::size_t>(status)];
}

std::string default_timestamp() { return now_rfc3339(); }

// The first six ASCII letters and digits of the id, in upper case: "3f9-a1c2d4" gives "3F9A1C". An
// id with fewer gives a shorter suffix, and one with none gives an empty string, which the caller
// has to handle.
std::string order_number_suffix(std::string_view id) {
    std::string out;
    for (char c : id) {
        if (out.size() == 6) break;
        // Compared by range, so the result doesn't depend on the locale and bytes of a multi-byte
        // character are skipped.
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// --- JSON records ----------------------------------------------------------------------------

Result<OrderItem> OrderItem::from_json(const Json& j) {
    // Only the product and the quantity have to be there. The fields are read one by one and the
    // first that fails ends the reading, so an item with several mistakes reports just one.
    auto r = QRN_TRY(ObjectReader::open(j, "struct OrderItem"));
    OrderItem item;
    item.product_id = QRN_TRY(r.required<std::string>("product_id"));
    item.quantity = QRN_TRY(r.required<std::uint32_t>("quantity"));
    item.notes = QRN_TRY(r.optional<std::string>("notes"));
    // Read into a plain list where its neighbours are optionals: the record has no null state for
    // it, and `to_json` writes an array even when it is empty.
    item.modifications = QRN_TRY(r.if_present<std::vector<std::string>>("modifications"));
    item.product_name = QRN_TRY(r.optional<std::string>("product_name"));
    item.unit_price = QRN_TRY(r.optional<double>("unit_price"));
    item.line_total = QRN_TRY(r.optional<double>("line_total"));
    item.pizza_ingredients = QRN_TRY(r.optional<Json>("pizza_ingredients"));
    item.customized_inventory_items = QRN_TRY(r.optional<Json>("customized_inventory_items"));
    item.removed_inventory_items = QRN_TRY(r.optional<Json>("removed_inventory_items"));
    return item;
}

Json OrderItem::to_json() const {
    // Writes all ten keys, with null for what is absent, in the order that lets `canonical_item`
    // pass the item on unchanged the next time it is read.
    Json j = Json::object();
    j["product_id"] = product_id;
    j["quantity"] = quantity;
    j["notes"] = optional_json(notes);
    j["modifications"] = modifications;
    j["product_name"] = optional_json(product_name);
    j["unit_price"] = optional_json(unit_price);
    j["line_total"] = optional_json(line_total);
    j["pizza_ingredients"] = pizza_ingredients.value_or(nullptr);
    j["customized_inventory_items"] = customized_inventory_items.value_or(nullptr);
    j["removed_inventory_items"] = removed_inventory_items.value_or(nullptr);
    return j;
}

Result<Order> Order::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct Order"));
    Order order;
    order.id = QRN_TRY(r.required<std::string>("id"));
    order.order_number = QRN_TRY(r.optional<std::string>("order_number"));
    order.table_number = QRN_TRY(r.optional<std::uint32_t>("table_number"));
    order.customer_name = QRN_TRY(r.optional<std::string>("customer_name"));
    order.customer_phone = QRN_TRY(r.optional<std::string>("customer_phone"));
    order.customer_address = QRN_TRY(r.optional<std::string>("customer_address"));
    order.items = QRN_TRY(r.required<std::vector<OrderItem>>("items"));
    order.total = QRN_TRY(r.required<double>("total"));
    // A missing status, or one that isn't a string, is an error, but an unknown word is accepted
    // as `Pending`.
    order.status = parse_order_status(QRN_TRY(r.required<std::string>("status")));
    order.source = QRN_TRY(r.optional<std::string>("source"));
    order.staff_member = QRN_TRY(r.optional<std::string>("staff_member"));
    order.order_type = QRN_TRY(r.optional<std::string>("order_type"));
    order.payment_method = QRN_TRY(r.optional<std::string>("payment_method"));
    order.payment_status = QRN_TRY(r.optional<std::string>("payment_status"));
    // Each time falls back to now separately, so an order can keep its own `created_at` and get a
    // fresh `updated_at`. `insert_order_local` overwrites both, so they matter to other users of
    // the record.
    auto created = QRN_TRY(r.optional<std::string>("created_at"));
    order.created_at = created ? std::move(*created) : default_timestamp();
    auto updated = QRN_TRY(r.optional<std::string>("updated_at"));
    order.updated_at = updated ? std::move(*updated) : default_timestamp();
    return order;
}

Json Order::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["order_number"] = optional_json(order_number);
    j["table_number"] = optional_json(table_number);
    j["customer_name"] = optional_json(customer_name);
    j["customer_phone"] = optional_json(customer_phone);
    j["customer_address"] = optional_json(customer_address);
    Json item_array = Json::array();
    for (const auto& item : items) item_array.push_back(item.to_json());
    j["items"] = std::move(item_array);
    j["total"] = total;
    // The capitalised name, which `Order::from_json` reads back because it lowers the case first.
    j["status"] = order_status_name(status);
    j["source"] = optional_json(source);
    j["staff_member"] = optional_json(staff_member);
    j["order_type"] = optional_json(order_type);
    j["payment_method"] = optional_json(payment_method);
    j["payment_status"] = optional_json(payment_status);
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

Json CreateOrderResult::to_json() const {
    Json j = Json::object();
    j["order_id"] = order_id;
    j["order_number"] = order_number;
    return j;
}

// --- commands --------------------------------------------------------------------------------

Result<CreateOrderResult> insert_order_local(Database& db, Order order) {
    // The order is taken by value because the id, number and times are filled in along the way.
    // The id comes first: the number's suffix, the payload's `client_order_id` and both inserts
    // use it.
    if (order.id.empty()) order.id = new_uuid_v4();
    const std::string suffix = order_number_suffix(order.id);
    // An absent number and an empty one are treated alike, and both get a generated number. Any
    // other number is kept unless it is already taken.
    std::string candidate = order.order_number.value_or("");
    // With the id "3f9-a1c2d4" on 5 January 2024 this gives ORD-20240105-3F9A1C. An id without
    // letters or digits has an empty suffix, and 000001 stands in for it here.
    if (candidate.empty())
        candidate = "ORD-" + utc_date_digits() + "-" + (suffix.empty() ? "000001" : suffix);
    // Written before the writer is taken, so that callers queued for it do this work meanwhile.
    const std::string items_text = order_items_text(order.items);
    const std::string payload_keys = payload_middle(order, items_text);
    const std::string queue_id = new_uuid_v4();

    auto pooled = db.acquire_writer();
    if (!pooled) return fail("DB insert failed: " + pooled.error());
    Connection& conn = **pooled;
    // The number search and both inserts form one unit: no other writer can take the number in
    // between, and an order never exists without its queue item.
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail("DB insert failed: " + tx.error());

    // Has to come after the transaction has begun, or another writer could store the same number
    // between the search and the insert.
    order.order_number = free_order_number(conn, std::move(candidate), suffix);
    // Set while the writer is held, replacing any times that came with the order, so `created_at`
    // is the moment of storing and not of waiting in the queue for the writer.
    order.created_at = default_timestamp();
    order.updated_at = default_timestamp();

    // Asked of the table for each insert. If the check itself fails, the column counts as absent
    // and the plain statement is used.
    const bool has_payload = conn.has_column("orders", "payload").value_or(false);
    {
        auto stmt = conn.prepare(has_payload ? kInsertOrderWithPayload : kInsertOrder);
        if (!stmt) return fail("DB insert failed: " + stmt.error());
        stmt->bind(1, order.id)
            .bind(2, *order.order_number)
            .bind(3, order.table_number ? std::optional<std::int64_t>(*order.table_number)
                                        : std::nullopt)
            .bind(4, order.customer_name)
            .bind(5, order.customer_phone)
            .bind(6, order.customer_address)
            .bind(7, items_text)
            .bind(8, order.total)
            .bind(9, "pending")
            .bind(10, "pos")
            .bind(11, order.staff_member)
            .bind(12, order.created_at)
            .bind(13, order.updated_at);
        std::string legacy_payload;
        // A shorter object than the sync payload: the id, the number, the items and the total. It
        // needs the final order number, so it can't be prepared before the transaction.
        if (has_payload) {
            legacy_payload = "{\"id\":";
            json_text::append_string(legacy_payload, order.id);
            legacy_payload += ",\"order_number\":";
            json_text::append_string(legacy_payload, *order.order_number);
            legacy_payload += ",\"items\":";
            legacy_payload += items_text;
            legacy_payload += ",\"total\":";
            json_text::append_float(legacy_payload, order.total);
            legacy_payload += '}';
            stmt->bind(14, legacy_payload);
        }
        if (auto done = stmt->run(); !done) return fail("DB insert failed: " + done.error());
    }

    // The sync payload is joined from three parts: the id and number known only now, the keys
    // prepared in advance, each with its own leading comma, and the two times. Only string appends
    // are left to do while the writer is held.
    std::string payload = "{\"id\":";
    payload.reserve(payload_keys.size() + 192);
    json_text::append_string(payload, order.id);
    payload += ",\"order_number\":";
    json_text::append_string(payload, *order.order_number);
    payload += payload_keys;
    payload += ",\"created_at\":";
    json_text::append_string(payload, order.created_at);
    payload += ",\"updated_at\":";
    json_text::append_string(payload, order.updated_at);
    payload += '}';
    {
        // `entity_id` ties the item to the order, and `queued_at` is the order's own `created_at`,
        // so the two rows bear the same time.
        auto stmt = conn.prepare(
            "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, priority, "
            "retries, queued_at) VALUES (?1, ?2, 'order', 'create', ?3, 2, 0, ?4)");
        if (!stmt) return fail("Queue insert failed: " + stmt.error());
        stmt->bind(1, queue_id).bind(2, order.id).bind(3, payload).bind(4, order.created_at);
        if (auto done = stmt->run(); !done) return fail("Queue insert failed: " + done.error());
    }
    // Until this succeeds nothing counts as stored: each return above leaves the transaction
    // uncommitted, and the caller gets no order number for it.
    if (auto done = tx->commit(); !done) return fail("DB insert failed: " + done.error());
    return CreateOrderResult{order.id, *order.order_number};
}

// The same insert for callers that want JSON; errors pass through with the wording
// `insert_order_local` gave them.
Result<Json> create_order_local_first(Database& db, Order order) {
    auto created = QRN_TRY(insert_order_local(db, std::move(order)));
    return created.to_json();
}

// The whole table, newest first, as one document. The first row that can't be read ends the
// listing with an error, so a caller never gets a partial list; an empty table gives an empty
// array.
Result<Json> get_orders(Database& db) {
    auto pooled = db.acquire_reader();
    if (!pooled) return fail("Failed to fetch orders: " + pooled.error());
    auto stmt = (*pooled)->prepare("SELECT * FROM orders ORDER BY created_at DESC");
    if (!stmt) return fail("Failed to fetch orders: " + stmt.error());
    std::optional<OrderColumns> columns;
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail("Failed to fetch orders: " + row.error());
        if (!*row) break;
        // Looked up after the first step: a cached statement is re-prepared there when the
        // table has changed since, and "*" may then name other columns.
        if (!columns) columns.emplace(*stmt);
        // Reset for each row, so the message for this row isn't worded by an earlier one.
        bool items_failed = false;
        auto order = order_row_json(*stmt, *columns, items_failed);
        if (!order)
            return fail(
                (items_failed ? "Failed to parse order items: " : "Failed to fetch orders: ") +
                order.error());
        out.push_back(std::move(*order));
    }
    return out;
}

// The listing of `get_orders` as finished JSON text. Most of the saving is that a row in the
// host's own shape never becomes a document.
Result<std::string> get_orders_text(Database& db) {
    auto pooled = db.acquire_reader();
    if (!pooled) return fail("Failed to fetch orders: " + pooled.error());
    auto stmt = (*pooled)->prepare("SELECT * FROM orders ORDER BY created_at DESC");
    if (!stmt) return fail("Failed to fetch orders: " + stmt.error());
    // Only a size hint for the text: growing a buffer of a hundred megabytes by doubling would
    // copy it over and over. It is capped, as one large order would otherwise ask for its size
    // times the row count; a listing beyond the cap grows as usual.
    std::int64_t expected_rows = 0;
    // A failure here is ignored: the count stays 0 and the text simply grows as it goes. The
    // number may also differ from the rows the listing meets, as nothing but the reservation
    // depends on it.
    if (auto count = (*pooled)->prepare("SELECT COUNT(*) FROM orders"); count && count->step())
        expected_rows = count->integer(0).value_or(0);
    std::optional<OrderColumns> columns;
    std::string out = "[";
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail("Failed to fetch orders: " + row.error());
        if (!*row) break;
        if (!columns) columns.emplace(*stmt);  // after the first step, as in get_orders
        if (out.size() > 1) out.push_back(',');
        // Taken after the comma, so cutting back to it removes a half-written row but keeps the
        // separator for the second attempt.
        const std::size_t row_start = out.size();
        if (append_order_row(out, *stmt, *columns)) {
            // True for the first row only, as later rows start further on. If that row went
            // through the document instead, no space is reserved at all.
            if (row_start == 1 && expected_rows > 1) {
                // Rows of one store are of much the same size; leave room for some spread.
                const auto row_bytes = out.size() - row_start + 1;
                const auto rows = static_cast<std::size_t>(expected_rows);
                // The first row's size with its comma, times the rows, plus a quarter, plus the
                // two brackets. A row of 1,999 bytes and 1,000 rows give 2,000 * 1,000 / 4 * 5 + 2
                // = 2,500,002 bytes; with 100,000 rows the cap applies.
                out.reserve(std::min(kMaxListingHint, row_bytes * rows / 4 * 5 + 2));
            }
            continue;
        }
        // Rows the direct writer does not take go through the document, which also words
        // the error when the row cannot be read at all.
        out.resize(row_start);
        bool items_failed = false;
        auto order = order_row_json(*stmt, *columns, items_failed);
        if (!order)
            return fail(
                (items_failed ? "Failed to parse order items: " : "Failed to fetch orders: ") +
                order.error());
        out += dump_json(*order);
    }
    out.push_back(']');
    return out;
}

Result<Json> update_order_status(Database& db, std::string_view order_id,
                                 std::string_view status_text) {
    // Words that aren't a status become `Pending` here and are stored and queued as such.
    OrderStatus status = parse_order_status(status_text);
    // One time for both rows, so `updated_at` and the queue item's `queued_at` are equal.
    const std::string now = default_timestamp();

    auto pooled = db.acquire_writer();
    if (!pooled) return fail("DB update failed: " + pooled.error());
    Connection& conn = **pooled;
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail("DB update failed: " + tx.error());
    {
        auto stmt = conn.prepare("UPDATE orders SET status = ?1, updated_at = ?2 WHERE id = ?3");
        if (!stmt) return fail("DB update failed: " + stmt.error());
        stmt->bind(1, order_status_word(status)).bind(2, now).bind(3, order_id);
        if (auto done = stmt->run(); !done) return fail("DB update failed: " + done.error());
    }
    {
        auto stmt = conn.prepare(
            "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, retries, "
            "queued_at) VALUES (?1, ?2, 'order', 'update', ?3, 0, ?4)");
        if (!stmt) return fail("Queue insert failed: " + stmt.error());
        // The payload is a bare JSON string such as "Ready" with its quotes, unlike the objects
        // that `queue_order_update` sends for other changes. The table gets the lower-case word
        // and the backend the capitalised name.
        stmt->bind(1, new_uuid_v4())
            .bind(2, order_id)
            .bind(3, dump_json(Json(order_status_name(status))))
            .bind(4, now);
        if (auto done = stmt->run(); !done) return fail("Queue insert failed: " + done.error());
    }
    if (auto done = tx->commit(); !done) return fail("DB update failed: " + done.error());
    return Json(nullptr);
}

namespace {

// An `update` of the order for the backend, in the caller's transaction.
Result<void> queue_order_update(Connection& conn, std::string_view order_id, const Json& payload,
                                const std::string& now) {
    // Call it with the transaction still open, so that the change and its queue item are committed
    // together. Errors come back without an introduction, as each caller puts its own in front.
    auto stmt = conn.prepare(
        "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, retries, "
        "queued_at) VALUES (?1, ?2, 'order', 'update', ?3, 0, ?4)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, new_uuid_v4()).bind(2, order_id).bind(3, dump_json(payload)).bind(4, now);
    return stmt->run();
}

}  // namespace

// Can be run again on a database that has the table already. The primary key on `change_id` means
// that a second record of the same change is refused by SQLite itself.
Result<void> prepare_order_changes(Connection& conn) {
    return conn.execute(
        "CREATE TABLE IF NOT EXISTS order_changes (change_id TEXT PRIMARY KEY, order_id TEXT NOT "
        "NULL, applied_at TEXT NOT NULL) WITHOUT ROWID");
}

// Checks the change and adds up its price first, then in one transaction looks for an earlier
// delivery, appends the lines, records the change and queues the update. A failure at any step
// leaves the change unrecorded, so the same id can be delivered again.
Result<Json> add_order_lines(Database& db, std::string_view order_id, std::string_view change_id,
                             const std::vector<OrderItem>& items) {
    const std::string prefix = "Failed to add to the order: ";
    if (change_id.empty() || change_id.size() > kMaxChangeIdBytes)
        return fail(prefix + "the change needs an id of 1 to 120 bytes");
    if (items.empty() || items.size() > kMaxAddedLines)
        return fail(prefix + "a change adds 1 to 100 lines");
    double added = 0;
    for (const auto& item : items) {
        // A given line total wins over the unit price: 2 at 3.50 count as 7.00 unless `line_total`
        // says otherwise. A line with neither price counts as 0 and is accepted.
        const double line = item.line_total.value_or(item.unit_price.value_or(0) * item.quantity);
        // The finite test is needed besides the sign test, because NaN < 0 is false and a NaN
        // would otherwise spread into the order's total.
        if (item.quantity == 0 || !std::isfinite(line) || line < 0)
            return fail(prefix + "every line needs a quantity and a price of at least 0");
        added += line;
    }
    const std::string now = default_timestamp();
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    Connection& conn = **pooled;
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    {
        // Looked up inside the immediate transaction: two deliveries of one change can't both find
        // it missing, since the second waits for the first to finish. A repeated one is answered
        // with `applied` false alone, without items or total.
        auto seen = conn.prepare("SELECT 1 FROM order_changes WHERE change_id = ?");
        if (!seen) return fail(prefix + seen.error());
        seen->bind(1, change_id);
        auto found = seen->step();
        if (!found) return fail(prefix + found.error());
        // Delivered again (the hub keeps a change until the owner answers): applied once.
        if (*found) return Json{{"applied", false}};
    }
    std::string items_text;
    double total = 0;
    {
        auto stmt = conn.prepare("SELECT items, total FROM orders WHERE id = ?");
        if (!stmt) return fail(prefix + stmt.error());
        stmt->bind(1, order_id);
        auto found = stmt->step();
        if (!found) return fail(prefix + found.error());
        if (!*found) return fail(prefix + "no order " + std::string(order_id));
        // Both values are copied out before the statement ends with the block. NULL items count as
        // an empty list and a NULL total as 0.
        items_text = stmt->text(0).value_or("[]");
        total = stmt->real(1).value_or(0);
    }
    // Appended after whatever is there: lines another till added first stay.
    auto stored = parse_json(items_text);
    // Only the outer array is required. Stored items are carried over as parsed, so even one in an
    // older shape is kept as it is and not rewritten.
    if (!stored || !stored->is_array()) return fail(prefix + "the stored lines are damaged");
    Json all = std::move(*stored);
    for (const auto& item : items) all.push_back(item.to_json());
    const std::string text = dump_json(all);
    // Rounded to cents, as sums of doubles drift: 0.1 + 0.2 gives 0.30000000000000004, which
    // becomes 30 after the multiplication and rounding, and then 0.3. The new total builds on the
    // stored one and isn't summed again from all lines.
    total = std::round((total + added) * 100) / 100;
    {
        auto stmt =
            conn.prepare("UPDATE orders SET items = ?1, total = ?2, updated_at = ?3 WHERE id = ?4");
        if (!stmt) return fail(prefix + stmt.error());
        stmt->bind(1, text).bind(2, total).bind(3, now).bind(4, order_id);
        if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    }
    {
        // Written in the same transaction as the lines. Recorded separately, a crash in between
        // would either lose the lines or add them twice on the next delivery.
        auto stmt = conn.prepare(
            "INSERT INTO order_changes (change_id, order_id, applied_at) VALUES (?1, ?2, ?3)");
        if (!stmt) return fail(prefix + stmt.error());
        stmt->bind(1, change_id).bind(2, order_id).bind(3, now);
        if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    }
    {
        // The backend hears the order's new lines as an update of the order.
        Json payload = Json::object();
        // The full list and the new total, not just what was added, so the update can be applied
        // without knowing the earlier state. It is a copy, because `all` is moved into the answer
        // below.
        payload["items"] = all;
        payload["total"] = total;
        if (auto queued = queue_order_update(conn, order_id, payload, now); !queued)
            return fail(prefix + queued.error());
    }
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    Json out = Json::object();
    out["applied"] = true;
    out["items"] = std::move(all);
    out["total"] = total;
    return out;
}

Result<Json> move_order_to_table(Database& db, std::string_view order_id,
                                 std::uint32_t table_number) {
    const std::string prefix = "Failed to move the order: ";
    // Refused before the writer is taken. Zero is a number here and not a way to take an order off
    // its table.
    if (table_number == 0) return fail(prefix + "a table number starts at 1");
    const std::string now = default_timestamp();
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    Connection& conn = **pooled;
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    {
        auto stmt =
            conn.prepare("UPDATE orders SET table_number = ?1, updated_at = ?2 WHERE id = ?3");
        if (!stmt) return fail(prefix + stmt.error());
        stmt->bind(1, static_cast<std::int64_t>(table_number)).bind(2, now).bind(3, order_id);
        if (auto done = stmt->run(); !done) return fail(prefix + done.error());
        // SQLite counts the rows matched, even when the value stays the same, so moving an order
        // to the table it already has isn't an error. It has to be read before the queue insert,
        // which would replace the count on this connection.
        if (sqlite3_changes(conn.raw()) == 0)
            return fail(prefix + "no order " + std::string(order_id));
    }
    {
        Json payload = Json::object();
        // Only the changed field is sent; the order's other fields aren't part of this update.
        payload["table_number"] = table_number;
        if (auto queued = queue_order_update(conn, order_id, payload, now); !queued)
            return fail(prefix + queued.error());
    }
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

// Reads the caller's in-memory orders and not the database, so it shows what that cache holds.
// Orders come in the map's order, which is unspecified, so a caller that needs them by time has to
// sort them.
Json get_kitchen_orders(const std::unordered_map<std::string, Order>& order_cache) {
    Json out = Json::array();
    for (const auto& [id, order] : order_cache)
        if (order.status == OrderStatus::Pending || order.status == OrderStatus::Preparing)
            out.push_back(order.to_json());
    return out;
}

}  // namespace qrn::store
