/*
 * Stores the dining tables with their place on the floor plan and answers in JSON. Listing reads
 * rows through a pooled reader into DiningTable values. Saving borrows the writer and passes it to
 * write_table, which checks the values, makes sure the table number is free and then inserts or
 * replaces the row. write_table can also run inside a caller's transaction and returns its errors
 * without a prefix.
 */
#include "store/tables.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

// The defaults match those of the schema. A table number or capacity of 0 is accepted here and
// refused by write_table.
Result<DiningTable> DiningTable::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct DiningTable"));
    DiningTable t;
    t.id = QRN_TRY(r.optional<std::string>("id")).value_or("");
    t.table_number = QRN_TRY(r.required<std::uint32_t>("table_number"));
    t.capacity = QRN_TRY(r.required<std::uint32_t>("capacity"));
    t.status = QRN_TRY(r.optional<std::string>("status")).value_or("Available");
    t.current_order_id = QRN_TRY(r.optional<std::string>("current_order_id"));
    t.area = QRN_TRY(r.optional<std::string>("area")).value_or("");
    t.position_x = QRN_TRY(r.optional<std::uint32_t>("position_x")).value_or(0);
    t.position_y = QRN_TRY(r.optional<std::uint32_t>("position_y")).value_or(0);
    return t;
}

Json DiningTable::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["table_number"] = table_number;
    j["capacity"] = capacity;
    j["status"] = status;
    j["current_order_id"] = current_order_id ? Json(*current_order_id) : Json(nullptr);
    j["area"] = area;
    j["position_x"] = position_x;
    j["position_y"] = position_y;
    return j;
}

Result<Json> list_tables(Database& db) {
    const std::string prefix = "Failed to fetch tables: ";
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    // The values below are read by position, 0 to 7 in this order, so a change to this list must
    // be matched there. Numbers sort as integers within an area: 2 comes before 10.
    auto stmt = (*pooled)->prepare(
        "SELECT id, table_number, capacity, status, current_order_id, area, position_x, "
        "position_y FROM tables ORDER BY area, table_number");
    if (!stmt) return fail(prefix + stmt.error());
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        auto number = stmt->integer(1);
        auto capacity = stmt->integer(2);
        // Tested before the casts, because -1 as an unsigned 32-bit value would become 4294967295.
        // One such row fails the whole listing.
        if (!number || !capacity || *number < 0 || *capacity < 0)
            return fail(prefix + "a table row has no valid number or capacity");
        DiningTable t;
        t.id = stmt->text(0).value_or("");
        t.table_number = static_cast<std::uint32_t>(*number);
        t.capacity = static_cast<std::uint32_t>(*capacity);
        t.status = stmt->text(3).value_or("Available");
        t.current_order_id = stmt->text(4);
        t.area = stmt->text(5).value_or("");
        // A wrong position is mended rather than reported: NULL or -5 becomes 0, so the table is
        // still listed.
        t.position_x = static_cast<std::uint32_t>(std::max<std::int64_t>(0, stmt->integer(6).value_or(0)));
        t.position_y = static_cast<std::uint32_t>(std::max<std::int64_t>(0, stmt->integer(7).value_or(0)));
        out.push_back(t.to_json());
    }
    return out;
}

Result<Json> write_table(Connection& conn, DiningTable table) {
    if (table.table_number == 0) return fail("the table number must be at least 1");
    if (table.capacity == 0) return fail("the capacity must be at least 1");
    table.area = trim(table.area);
    // The id must be settled before the clash query, which leaves out the table's own row. Saving
    // table 5 again under its own id passes, while a new table numbered 5 is refused.
    if (table.id.empty()) table.id = new_uuid_v4();
    auto taken = conn.prepare("SELECT id FROM tables WHERE table_number = ? AND id <> ?");
    if (!taken) return fail(taken.error());
    taken->bind(1, static_cast<std::int64_t>(table.table_number)).bind(2, table.id);
    auto clash = QRN_TRY(taken->step());
    // Gives a readable message. The upsert handles a conflict on id alone, so a duplicate number
    // would otherwise end as a constraint error from SQLite.
    if (clash)
        return fail("table number " + std::to_string(table.table_number) + " is already used");

    // An update keeps created_at but replaces status and current_order_id as well. A caller that
    // leaves them out of its JSON resets the table to "Available" with no order, so it should send
    // the full record.
    auto stmt = conn.prepare(
        "INSERT INTO tables (id, table_number, capacity, status, current_order_id, area, "
        "position_x, position_y, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
        "ON CONFLICT(id) DO UPDATE SET table_number = ?2, capacity = ?3, status = ?4, "
        "current_order_id = ?5, area = ?6, position_x = ?7, position_y = ?8, updated_at = ?9");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, table.id)
        .bind(2, static_cast<std::int64_t>(table.table_number))
        .bind(3, static_cast<std::int64_t>(table.capacity))
        .bind(4, table.status)
        .bind(5, table.current_order_id)
        .bind(6, table.area)
        .bind(7, static_cast<std::int64_t>(table.position_x))
        .bind(8, static_cast<std::int64_t>(table.position_y))
        .bind(9, now_rfc3339());
    QRN_TRY(stmt->run());
    return table.to_json();
}

// `pooled` keeps the writer borrowed until the function returns, which covers the whole of
// write_table.
Result<Json> save_table(Database& db, DiningTable table) {
    const std::string prefix = "Failed to save table: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stored = write_table(**pooled, std::move(table));
    if (!stored) return fail(prefix + stored.error());
    return stored;
}

// Answers null on success; the error from delete_by_id already carries the prefix given here.
Result<Json> delete_table(Database& db, std::string_view table_id) {
    QRN_TRY(delete_by_id(db, "tables", table_id, "Failed to delete table: ", "table"));
    return Json(nullptr);
}

}  // namespace qrn::store
