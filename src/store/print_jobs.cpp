/*
 * Keeps a print queue in the print_jobs table: a job goes in as pending, is listed oldest first,
 * and is then marked printed or failed by its id. Listing changes nothing, so a job comes back on
 * each listing, within the limit, until it is marked printed or its retries reach max_retries.
 * Database errors are returned as failed results.
 */
#include "store/print_jobs.hpp"

#include <algorithm>

#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

// Returns the new job's id. The id is made afresh on each call, so queueing the same order twice
// gives two separate jobs.
Result<std::string> enqueue_print_job(Database& db, std::string_view order_id,
                                      const std::optional<std::string>& order_number,
                                      const std::optional<std::string>& template_name,
                                      std::string_view payload) {
    const std::string prefix = "Failed to enqueue print job: ";
    const std::string id = new_uuid_v4();
    // Taken once and bound twice, so created_at and updated_at are equal on a new row.
    const std::string now = now_rfc3339();
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare(
        "INSERT INTO print_jobs (id, order_id, order_number, template, payload, status, retries, "
        "max_retries, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, 5, ?6, "
        "?7)");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, id)
        .bind(2, order_id)
        .bind(3, order_number)
        .bind(4, template_name.value_or("POS"))
        .bind(5, payload)
        .bind(6, now)
        .bind(7, now);
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return id;
}

Result<Json> list_pending_print_jobs(Database& db, std::optional<std::int64_t> limit) {
    const std::string prefix = "Failed to list print jobs: ";
    // No limit means 20; a given one is forced into 1 to 100, so 0 becomes 1 and 500 becomes 100.
    const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, 100) : 20;
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    // Failed jobs are offered again beside pending ones. With max_retries 5, a job whose retries
    // stand at 5 is left out, though its row stays in the table.
    auto stmt = (*pooled)->prepare(
        "SELECT id, order_id, order_number, template, payload, status, retries, max_retries, "
        "last_error FROM print_jobs WHERE status IN ('pending', 'failed') AND retries < "
        "max_retries "
        "ORDER BY created_at ASC LIMIT ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, n);
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        // Keeps NULL apart from empty text for the two columns where a missing value is passed on
        // as JSON null.
        auto text_or_null = [&](int c) {
            auto v = stmt->text(c);
            return v ? Json(std::move(*v)) : Json(nullptr);
        };
        Json job = Json::object();
        job["id"] = stmt->text(0).value_or("");
        job["orderId"] = stmt->text(1).value_or("");
        job["orderNumber"] = text_or_null(2);
        job["template"] = stmt->text(3).value_or("");
        job["payload"] = stmt->text(4).value_or("");
        job["status"] = stmt->text(5).value_or("");
        job["retries"] = stmt->integer(6).value_or(0);
        job["maxRetries"] = stmt->integer(7).value_or(5);
        job["lastError"] = text_or_null(8);
        out.push_back(std::move(job));
    }
    return out;
}

Result<Json> mark_print_job_printed(Database& db, std::string_view id) {
    const std::string prefix = "Failed to mark print job printed: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    // Clears the error of an earlier failed attempt but leaves retries as counted. An id that
    // matches no row still answers null, as success does.
    auto stmt = (*pooled)->prepare(
        "UPDATE print_jobs SET status = 'printed', printed_at = ?2, updated_at = ?2, "
        "last_error = NULL WHERE id = ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, id).bind(2, now_rfc3339());
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

Result<Json> mark_print_job_failed(Database& db, std::string_view id, std::string_view error) {
    auto pooled = QRN_TRY(db.acquire_writer());
    std::int64_t retries = 0;
    {
        // The inner block ends this SELECT statement before the UPDATE is prepared on the same
        // connection.
        auto stmt = QRN_TRY(pooled->prepare("SELECT retries FROM print_jobs WHERE id = ?1"));
        stmt.bind(1, id);
        // An unknown id ends here with the same null answer as success, and nothing is written.
        if (!QRN_TRY(stmt.step())) return Json(nullptr);
        retries = stmt.integer(0).value_or(0);
    }
    const std::string prefix = "Failed to mark print job failed: ";
    // Each failure adds one to the count just read: from 4 it becomes 5, which under a maximum of
    // 5 takes the job off the pending list.
    auto stmt = pooled->prepare(
        "UPDATE print_jobs SET status = 'failed', retries = ?2, last_error = ?3, updated_at = ?4 "
        "WHERE id = ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, id).bind(2, retries + 1).bind(3, error).bind(4, now_rfc3339());
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

}  // namespace qrn::store
