#include "store/day_report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qrn::store {

namespace {

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

// The UTC calendar day of an instant, as stored timestamps begin ("YYYY-MM-DD").
std::string utc_day(std::int64_t ms) {
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
    const std::chrono::year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// An amount as minor units, halves rounded up: floor(x * 100 + 0.5) in integer SQL.
std::string minor(const std::string& amount) {
    const std::string v = "((" + amount + ") * 100 + 0.5)";
    return "(CAST(" + v + " AS INTEGER) - (" + v + " < CAST(" + v + " AS INTEGER)))";
}

// The lines of one order's items as the page reads them: the name (or the product id, or "?"),
// the unit price and line total in minor units, the quantity rounded and never below 0.
// Something in the list that is not an item is a line of nothing; text that is not a JSON list
// gives no lines (and never stops the order from being written).
// `from`: the orders read ("orders AS o, ") or nothing (a trigger's NEW row).
std::string lines_select(const std::string& from, const std::string& id, const std::string& items) {
    const std::string unit = minor("COALESCE(up, 0)");
    const std::string quantity = "max(0, CAST(round(COALESCE(q, 0)) AS INTEGER))";
    return "SELECT oid, seq, CAST(COALESCE(pn, pid, '?') AS TEXT), " + unit + ", " + quantity +
           ", CASE WHEN lt IS NOT NULL THEN " + minor("lt") + " ELSE " + unit + " * " + quantity +
           " END FROM (SELECT oid, seq, v ->> '$.product_name' AS pn, v ->> '$.product_id' AS pid,"
           " v ->> '$.unit_price' AS up, v ->> '$.quantity' AS q, v ->> '$.line_total' AS lt"
           " FROM (SELECT " +
           id +
           " AS oid, j.key AS seq,"
           " CASE WHEN j.type = 'object' THEN j.value ELSE '{}' END AS v FROM " +
           from + "json_each(CASE WHEN json_valid(" + items + ") AND json_type(" + items +
           ") = 'array' THEN " + items + " ELSE '[]' END) AS j))";
}

}  // namespace

Result<void> prepare_order_lines(Connection& conn) {
    const std::string prefix = "failed preparing the order lines: ";
    auto existing = conn.column_names("order_lines");
    if (!existing) return fail(prefix + existing.error());
    const std::string insert = "INSERT INTO order_lines " + lines_select("", "NEW.id", "NEW.items");
    std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS order_lines (order_id TEXT NOT NULL, seq INTEGER NOT NULL,"
        " name TEXT NOT NULL, unit_minor INTEGER NOT NULL, quantity INTEGER NOT NULL,"
        " line_minor INTEGER NOT NULL, PRIMARY KEY (order_id, seq)) WITHOUT ROWID",
        "CREATE TRIGGER IF NOT EXISTS order_lines_insert AFTER INSERT ON orders BEGIN " + insert +
            "; END",
        "CREATE TRIGGER IF NOT EXISTS order_lines_update AFTER UPDATE OF id, items ON orders"
        " BEGIN DELETE FROM order_lines WHERE order_id = OLD.id; " +
            insert + "; END",
        "CREATE TRIGGER IF NOT EXISTS order_lines_delete AFTER DELETE ON orders BEGIN"
        " DELETE FROM order_lines WHERE order_id = OLD.id; END"};
    // A store from before the table: its orders' lines are written once, with the table.
    if (existing->empty())
        statements.push_back("INSERT INTO order_lines " +
                             lines_select("orders AS o, ", "o.id", "o.items"));
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    for (const auto& sql : statements)
        if (auto done = conn.execute(sql); !done) return fail(prefix + done.error());
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return {};
}

// One statement, so both parts read the same snapshot. ?1/?2 bound the stored text with a day
// to spare on each side (an offset of up to 14 h moves the written date by one), which lets the
// created_at index do the narrowing; ?3/?4 are the exact range on the parsed instant.
std::string day_report_sql(bool has_payment_status) {
    const std::string paid = has_payment_status
                                 ? "status = 'served' OR lower(payment_status) = 'paid'"
                                 : "status = 'served'";
    return "WITH day AS MATERIALIZED (SELECT id, at, cls, total_minor FROM ("
           "  SELECT CAST(round((julianday(created_at) - 2440587.5) * 86400000.0) AS INTEGER) AS "
           "at,"
           "    CASE WHEN status = 'cancelled' THEN 2 WHEN " +
           paid +
           " THEN 1 ELSE 0 END AS cls,"
           "    " +
           minor("total") +
           " AS total_minor, id"
           "  FROM orders WHERE created_at >= ?1 AND created_at < ?2)"
           " WHERE at >= ?3 AND at < ?4) "
           "SELECT 0, (at - ?3) / " +
           std::to_string(kReportSliceMs) +
           ", cls, COUNT(*),"
           "  SUM(total_minor), NULL FROM day GROUP BY 2, 3 "
           "UNION ALL "
           "SELECT 1, NULL, l.unit_minor, l.quantity, l.line_minor, l.name"
           "  FROM day JOIN order_lines AS l ON l.order_id = day.id WHERE day.cls <> 2";
}

Result<Json> get_day_report(Database& db, std::int64_t from_ms, std::int64_t to_ms) {
    const std::string prefix = "Failed to build the day report: ";
    // Years 1970 to 9999: what a stored "YYYY-MM-DD" can hold.
    constexpr std::int64_t kLastMs = 253'402'300'799'999;
    if (from_ms < 0 || to_ms > kLastMs || to_ms <= from_ms)
        return fail(prefix + "fromMs must be before toMs, both between 1970 and 9999");
    if (to_ms - from_ms > 31 * kDayMs) return fail(prefix + "the range is longer than 31 days");

    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto has_payment_status = (*pooled)->has_column("orders", "payment_status");
    if (!has_payment_status) return fail(prefix + has_payment_status.error());
    auto stmt = (*pooled)->prepare(day_report_sql(*has_payment_status));
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, utc_day(std::max<std::int64_t>(0, from_ms - kDayMs)))
        .bind(2, utc_day(to_ms + kDayMs) + "~")  // '~' sorts after any time of that day
        .bind(3, from_ms)
        .bind(4, to_ms);

    static constexpr const char* kStates[] = {"open", "paid", "cancelled"};
    Json slices = Json::array();
    // Summed here: a hash of a few hundred lines beats SQLite sorting every line of the day.
    struct Sums {
        std::int64_t quantity = 0, total = 0;
    };
    std::map<std::pair<std::int64_t, std::string>, Sums> lines;
    std::string name;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        const auto count = stmt->integer(3).value_or(0);
        const auto total = stmt->integer(4).value_or(0);
        if (stmt->integer(0).value_or(0) == 0) {
            const auto state = std::clamp<std::int64_t>(stmt->integer(2).value_or(0), 0, 2);
            slices.push_back({{"slice", stmt->integer(1).value_or(0)},
                              {"state", kStates[state]},
                              {"count", count},
                              {"totalMinor", total}});
        } else {
            name = stmt->text_view(5).value_or("?");
            auto& sums = lines[{stmt->integer(2).value_or(0), name}];
            sums.quantity += count;
            sums.total += total;
        }
    }
    Json products = Json::array();
    for (const auto& [key, sums] : lines)
        products.push_back({{"name", key.second},
                            {"unitMinor", key.first},
                            {"quantity", sums.quantity},
                            {"totalMinor", sums.total}});
    return Json{{"fromMs", from_ms},
                {"toMs", to_ms},
                {"sliceMinutes", kReportSliceMs / 60000},
                {"slices", std::move(slices)},
                {"products", std::move(products)}};
}

}  // namespace qrn::store
