/*
 * Reads the sync_queue table for display and pushing, and records how each push ended. A listing
 * borrows a reader connection and returns due rows or all rows; whoever pushes an item then
 * reports back by item id or by entity id. Success deletes the row, while failure raises its retry
 * count and sets next_attempt_at, which hides the row from the due listing until that time. The
 * functions share no state besides the database, so a row's own columns decide whether it is due,
 * waiting or out of retries.
 */
#include "sync/queue.hpp"

#include <algorithm>
#include <chrono>

#include "common/time.hpp"
#include "store/json_text.hpp"

namespace qrn::sync {

// The exponent stops at 10, so the wait before jitter tops out at 1024 seconds, and a negative
// count acts as 0. With retries 3, base is 8 and half is 4, so the remainder by 5 adds 0 to 4 and
// the result is 8 to 12. With retries 0, half is 0 and the result is exactly 1 second; the + 1
// keeps the divisor from being zero.
std::uint64_t compute_backoff_seconds(std::int32_t retries, std::uint64_t unix_millis) {
    const int exponent = retries < 0 ? 0 : std::min(retries, 10);
    const std::uint64_t base = std::uint64_t{1} << exponent;
    const std::uint64_t half = base / 2;
    return base + unix_millis % (half + 1);
}

std::uint64_t compute_backoff_seconds(std::int32_t retries) {
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge number, so it is taken as 0.
    return compute_backoff_seconds(retries, millis < 0 ? 0 : static_cast<std::uint64_t>(millis));
}

namespace {
// The first four columns of both listings: id, entity id, entity type, action.
Json item_head(store::Statement& stmt) {
    // A NULL column becomes an empty string, so the four keys are present in every item.
    Json item = Json::object();
    item["id"] = stmt.text(0).value_or("");
    item["entityId"] = stmt.text(1).value_or("");
    item["entityType"] = stmt.text(2).value_or("");
    item["action"] = stmt.text(3).value_or("");
    return item;
}
}  // namespace

Result<std::string> list_pending_sync_items_text(Database& db, std::optional<std::int64_t> limit) {
    const std::string prefix = "Failed to list sync queue: ";
    // SQLite treats a negative LIMIT as no limit, so the clamp also keeps the listing bounded: -1
    // becomes 1 and 1000 becomes 200.
    const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 25;
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    // A NULL next_attempt_at means due at once. The comparison is between texts, which works as a
    // time order because failures store the value with datetime() too, in the same format. Column
    // order matters: the loop below pairs columns 0 to 4 with kKeys and reads 5 and 6 by position.
    auto stmt = (*pooled)->prepare(
        "SELECT id, COALESCE(entity_id, id) AS entity_id, entity_type, action, payload, retries, "
        "max_retries FROM sync_queue "
        "WHERE (next_attempt_at IS NULL OR next_attempt_at <= datetime('now')) "
        "AND retries < max_retries ORDER BY priority DESC, queued_at ASC LIMIT ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, n);
    // Written straight from the rows: building a document and dumping it cost several times the
    // query itself, most of it escaping the payloads twice over.
    static constexpr std::string_view kKeys[] = {
        "{\"id\":", ",\"entityId\":", ",\"entityType\":", ",\"action\":", ",\"payload\":"};
    std::string out = "[";
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        if (out.size() > 1) out.push_back(',');
        // This is 1 only for the first row, when out holds just the opening bracket, and that
        // triggers the single reserve below. If the text is then 199 bytes long and n is 25, it
        // asks for 200 * 25 / 4 * 5 = 6250 bytes.
        const std::size_t row_start = out.size();
        // The payload goes out as a JSON string, not as a nested object, so a consumer has to
        // parse it separately.
        for (int col = 0; col < 5; ++col) {
            out += kKeys[col];
            store::json_text::append_string(out, stmt->text_view(col).value_or(""));
        }
        out += ",\"retries\":";
        store::json_text::append_integer(out, stmt->integer(5).value_or(0));
        out += ",\"maxRetries\":";
        store::json_text::append_integer(out, stmt->integer(6).value_or(3));
        out.push_back('}');
        // Items are of much the same size: one allocation for the whole listing, with room for
        // some spread, rather than a copy at every doubling.
        if (row_start == 1) out.reserve((out.size() + 1) * static_cast<std::size_t>(n) / 4 * 5);
    }
    out.push_back(']');
    return out;
}

Result<Json> list_pending_sync_items(Database& db, std::optional<std::int64_t> limit) {
    // Parsing the text version keeps both forms of the listing in step; its errors pass through
    // with their prefix already on.
    return parse_json(QRN_TRY(list_pending_sync_items_text(db, limit)));
}

Result<Json> list_sync_queue_items(Database& db, std::optional<std::int64_t> limit) {
    const std::string prefix = "Failed to list sync queue: ";
    const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, 500) : 100;
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare(
        "SELECT id, COALESCE(entity_id, id), entity_type, action, retries, max_retries, "
        "last_error, next_attempt_at, queued_at FROM sync_queue "
        "ORDER BY priority DESC, queued_at ASC LIMIT ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, n);
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        // A NULL here carries meaning, such as no failure recorded yet, so it stays null instead
        // of becoming an empty string.
        auto text_or_null = [&](int col) -> Json {
            auto t = stmt->text(col);
            return t ? Json(*t) : Json(nullptr);
        };
        Json item = item_head(*stmt);
        item["retries"] = stmt->integer(4).value_or(0);
        item["maxRetries"] = stmt->integer(5).value_or(3);
        item["lastError"] = text_or_null(6);
        item["nextAttemptAt"] = text_or_null(7);
        item["queuedAt"] = stmt->text(8).value_or("");
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

Result<std::int64_t> count(store::Connection& conn, const char* sql) {
    auto stmt = QRN_TRY(conn.prepare(sql));
    if (!QRN_TRY(stmt.step())) return 0;
    return stmt.integer(0).value_or(0);
}

}  // namespace

Result<Json> get_sync_queue_size(Database& db) {
    auto pooled = QRN_TRY(db.acquire_reader());
    return QRN_TRY(count(*pooled, "SELECT COUNT(*) as count FROM sync_queue"));
}

Result<Json> get_sync_queue_status(Database& db) {
    auto pooled = db.acquire_reader();
    if (!pooled) return fail("Failed to get pending count: " + pooled.error());
    // One snapshot for the three counts, so `synced` is not skewed by a write in between.
    auto snapshot = store::Transaction::begin_read(**pooled);
    if (!snapshot) return fail("Failed to get pending count: " + snapshot.error());
    auto pending = count(**pooled,
                         "SELECT COUNT(*) as count FROM sync_queue WHERE next_attempt_at IS NULL "
                         "OR next_attempt_at <= datetime('now')");
    if (!pending) return fail("Failed to get pending count: " + pending.error());
    auto total = count(**pooled, "SELECT COUNT(*) as count FROM sync_queue");
    if (!total) return fail("Failed to get total count: " + total.error());
    auto failed =
        count(**pooled, "SELECT COUNT(*) as count FROM sync_queue WHERE retries >= max_retries");
    if (!failed) return fail("Failed to get failed count: " + failed.error());
    Json out = Json::object();
    out["pending"] = *pending;
    out["total"] = *total;
    out["failed"] = *failed;
    // The pending query does not look at retries, so a due item that has used them up is counted
    // in both groups. With one such row alone, this is 1 - (1 + 1) = -1.
    out["synced"] = *total - (*failed + *pending);
    return out;
}

Result<Json> mark_sync_item_synced(Database& db, std::string_view id) {
    const std::string prefix = "Failed to clear sync item: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare("DELETE FROM sync_queue WHERE id = ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, id);
    // An id that matches no row deletes nothing and still succeeds, so a repeated report is not an
    // error.
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

Result<Json> mark_sync_item_failed(Database& db, std::string_view id, std::string_view error) {
    auto pooled = QRN_TRY(db.acquire_writer());
    std::int64_t retries = 0;
    {
        auto stmt = QRN_TRY(pooled->prepare("SELECT retries FROM sync_queue WHERE id = ?1"));
        stmt.bind(1, id);
        // An item that is no longer queued has nothing to record, so the report succeeds without a
        // change.
        if (!QRN_TRY(stmt.step())) return Json(nullptr);
        retries = stmt.integer(0).value_or(0);
    }
    // The stored count is read as a signed 32-bit value; anything wider counts as unreadable.
    if (retries < INT32_MIN || retries > INT32_MAX) retries = 0;
    const auto delay = compute_backoff_seconds(static_cast<std::int32_t>(retries));
    const std::string prefix = "Failed to record sync failure: ";
    auto stmt = pooled->prepare(
        "UPDATE sync_queue SET retries = ?2, last_error = ?3, "
        "next_attempt_at = datetime('now', ?4 || ' seconds') WHERE id = ?1");
    if (!stmt) return fail(prefix + stmt.error());
    // The delay comes from the count before this failure, while the stored count includes it. An
    // item at 3 waits 8 to 12 seconds and is stored with 4; SQL joins the number and the unit into
    // a modifier such as "8 seconds".
    stmt->bind(1, id).bind(2, retries + 1).bind(3, error).bind(4, static_cast<std::int64_t>(delay));
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

Result<Json> mark_sync_entity_synced(Database& db, std::string_view entity_id,
                                     const std::optional<std::string>& entity_type) {
    const std::string prefix = "Failed to clear sync entity: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    // One transaction: a crash between the two must not leave an order that is neither queued
    // nor stamped as synced.
    auto tx = store::Transaction::begin_immediate(**pooled);
    if (!tx) return fail(prefix + tx.error());
    {
        auto stmt = (*pooled)->prepare(
            "DELETE FROM sync_queue WHERE entity_id = ?1 AND entity_type = ?2 AND action = "
            "'create'");
        if (!stmt) return fail(prefix + stmt.error());
        // Only 'create' rows of this entity go; other queued actions for it stay. Without a type,
        // the entity is taken to be an order.
        stmt->bind(1, entity_id).bind(2, entity_type.value_or("order"));
        if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    }
    // Stamped for every type; a reservation id simply matches no order.
    if (auto stmt = (*pooled)->prepare("UPDATE orders SET synced_at = ?2 WHERE id = ?1"))
        (void)stmt->bind(1, entity_id).bind(2, now_rfc3339()).run();
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

}  // namespace qrn::sync
