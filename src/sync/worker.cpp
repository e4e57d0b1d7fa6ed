/*
 * Pushes queued orders and reservations to the backend, one item per pass. A pass picks the first
 * eligible row, reads the environment settings, posts the stored payload, and then deletes the
 * row, schedules a retry or records the final failure. The queue table carries the state from one
 * pass to the next: retries, last_error and next_attempt_at decide what the next pass picks. The
 * loop object repeats passes with a pause after each and keeps only the offline count itself,
 * while a manual trigger runs the same pass directly.
 */
#include "sync/worker.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdlib>
#include <initializer_list>

#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "sync/queue.hpp"

namespace qrn::sync {

namespace {

// A variable that is set is used as it stands, even when empty; unset or not UTF-8 text gives
// the default.
std::string env_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::string(fallback);
    return value;
}

// A copy of the row's values, so that the reader connection can be given up before the slow HTTP
// request starts.
struct QueueItem {
    std::string id;
    std::string entity_type;
    std::string action;
    std::string payload;
    std::int64_t retries = 0;
    std::int64_t max_retries = 3;
};

// The first due item in queue order. Items that have used up their retries are left where the
// page can see and clear them, except those whose last failure was an unreachable backend: they
// get the one further attempt that gives them up in local-only mode.
Result<std::optional<QueueItem>> select_head(Database& db) {
    auto pooled = QRN_TRY(db.acquire_reader());
    // There is no LIMIT because the loop below may have to step over rows that are out of retries
    // before it finds one to take.
    auto stmt = QRN_TRY(pooled->prepare(
        "SELECT id, entity_type, action, payload, retries, max_retries, priority, last_error "
        "FROM sync_queue WHERE next_attempt_at IS NULL OR next_attempt_at <= datetime('now') "
        "ORDER BY priority DESC, queued_at ASC"));
    while (QRN_TRY(stmt.step())) {
        QueueItem item;
        item.retries = stmt.integer(4).value_or(0);
        item.max_retries = stmt.integer(5).value_or(3);
        if (item.retries >= item.max_retries) {
            // The stored error text decides. At 3 of 3 retries, a row whose last_error contains
            // "Couldn't connect to server" is taken once more, while one with an "HTTP 500 ..."
            // text, or with none, is passed over.
            auto last_error = stmt.text_view(7);
            if (!last_error || !is_connection_error(*last_error)) continue;
        }
        const char* names[] = {"id", "entity_type", "action", "payload"};
        std::string* fields[] = {&item.id, &item.entity_type, &item.action, &item.payload};
        for (int i = 0; i < 4; ++i) {
            auto value = stmt.text(i);
            // A column without a text value ends the search with an error that names it; later
            // rows are not tried.
            if (!value)
                return fail(std::string("error occurred while decoding column ") + names[i] +
                            ": not a text value");
            *fields[i] = std::move(*value);
        }
        return std::optional<QueueItem>(std::move(item));
    }
    return std::optional<QueueItem>();
}

// Binds the values as text to ?1, ?2 and so on in list order, so the order must match the
// numbering in the SQL. The writer connection is held for this one statement only.
Result<void> execute(Database& db, const char* sql, std::initializer_list<std::string> values) {
    auto pooled = QRN_TRY(db.acquire_writer());
    auto stmt = QRN_TRY(pooled->prepare(sql));
    int index = 0;
    for (const auto& value : values) stmt.bind(++index, value);
    return stmt.run();
}

Result<void> delete_item(Database& db, const std::string& id) {
    auto pooled = QRN_TRY(db.acquire_writer());
    auto stmt = QRN_TRY(pooled->prepare("DELETE FROM sync_queue WHERE id = ?1"));
    stmt.bind(1, id);
    return stmt.run();
}

// Stores the same three columns as mark_sync_item_failed. The caller passes the delay in so that
// the log line reports the very value stored, jitter included.
Result<void> schedule_retry(Database& db, const QueueItem& item, const std::string& error,
                            std::uint64_t delay) {
    auto pooled = QRN_TRY(db.acquire_writer());
    auto stmt = QRN_TRY(
        pooled->prepare("UPDATE sync_queue SET retries = ?2, last_error = ?3, "
                        "next_attempt_at = datetime('now', ?4 || ' seconds') WHERE id = ?1"));
    stmt.bind(1, item.id)
        .bind(2, item.retries + 1)
        .bind(3, error)
        .bind(4, static_cast<std::int64_t>(delay));
    return stmt.run();
}

// A count that does not fit becomes 0 and so gets the shortest delay, the same rule
// mark_sync_item_failed applies.
std::int32_t as_i32(std::int64_t v) {
    return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<std::int32_t>(v);
}

}  // namespace

SyncSettings read_sync_settings() {
    SyncSettings s;
    // Sending is opt-in: with the variable unset the default "true" applies and remote sync is
    // off. "TRUE" also leaves it off, while any other word, such as "false" or "no", turns it on.
    s.remote_enabled = ascii_lower(env_or("QRN_SKIP_REMOTE_SYNC", "true")) != "true";
    s.backend_base = env_or("QRN_BACKEND_BASE", "http://localhost:3000");
    s.tenant_id = env_or("QRN_TENANT_ID", "default-tenant-001");
    s.restaurant_id = env_or("QRN_RESTAURANT_ID", "default-restaurant-001");
    return s;
}

Json cloud_sync_state() {
    Json out = Json::object();
    // This reports the setting alone; the backend is not contacted.
    out["sending"] = read_sync_settings().remote_enabled;
    return out;
}

std::string sync_endpoint(const SyncSettings& s, std::string_view entity_type) {
    std::string url = s.backend_base + "/api/" + s.tenant_id + "/restaurants/" + s.restaurant_id;
    // Any type other than "order" gets the reservations path, so callers must sort out unsupported
    // types first, as process_next_sync_item does.
    return url + (entity_type == "order" ? "/orders" : "/reservations");
}

// A case-sensitive substring search, so it works on a fresh error and equally on the last_error
// text that select_head reads back from the queue.
bool is_connection_error(std::string_view text) {
    // libcurl words a failed TCP connect as "Couldn't connect to server"; the other phrases are
    // those of other clients and of Windows' Turkish locale.
    return text.find("tcp connect error") != std::string_view::npos ||
           text.find("connection refused") != std::string_view::npos ||
           text.find("Hedef makine etkin olarak reddettiğinden") != std::string_view::npos ||
           text.find("Couldn't connect to server") != std::string_view::npos;
}

std::string http_status_text(long status) {
    std::string out = std::to_string(status) + " ";
    // Beast also names three unregistered codes of particular servers; they have no standard
    // phrase.
    if (status == 444 || status == 499 || status == 599) return out + "<unknown status code>";
    auto reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    if (reason.empty() || reason == "<unknown-status>") return out + "<unknown status code>";
    return out.append(reason.data(), reason.size());
}

Result<void> process_next_sync_item(Database& db) {
    auto head = QRN_TRY(select_head(db));
    if (!head) return {};
    const QueueItem& item = *head;

    const SyncSettings settings = read_sync_settings();
    // This check comes before any write: with remote sync off the row stays exactly as it was,
    // even one of a kind that would otherwise be dropped.
    if (!settings.remote_enabled) return {};

    if ((item.entity_type != "order" && item.entity_type != "reservation") ||
        item.action != "create") {
        // Nothing the backend takes (status updates, other entities): dropped without a request.
        (void)delete_item(db, item.id);
        return {};
    }

    http::Request request;
    request.method = "POST";
    request.url = sync_endpoint(settings, item.entity_type);
    // The item's id stays the same across every retry of it, so a backend that honours the key
    // creates the order once even when its answer to an earlier attempt was lost.
    request.headers = {{"Content-Type", "application/json"}, {"Idempotency-Key", item.id}};
    // The stored text is sent unchanged, without being parsed or checked here.
    request.body = item.payload;
    // This call blocks until the request ends. No database connection is held meanwhile, since
    // select_head released its reader on return.
    auto response = http::perform(request);

    // The closing bracket completes the "(attempt " of the log lines below: with retries 0 of 3
    // this is "1/3)".
    const std::string attempt =
        std::to_string(item.retries + 1) + "/" + std::to_string(item.max_retries) + ")";
    if (!response) {
        const std::string& text = response.error();
        // Local-only mode is reached after the retries are used up. With max_retries 3 and an
        // unreachable backend, failures at counts 0, 1 and 2 wait 1, 2 to 3 and 4 to 6 seconds;
        // the next attempt finds the count at 3, and if it also fails to connect, the row is
        // deleted and the item stays on this till alone.
        if (is_connection_error(text) && item.retries >= item.max_retries) {
            (void)execute(
                db, "UPDATE sync_queue SET synced_at = ?2, last_error = ?3 WHERE id = ?1",
                {item.id, now_rfc3339(), "Backend unavailable, local-only mode: " + text});
            QRN_TRY(delete_item(db, item.id));
            log_stdout("⚠️  Backend unavailable for " + item.entity_type + " " + item.id +
                       ", marked as done (local-only mode)");
            return {};
        }
        // Other transport errors, such as a timeout, come here even at the last count. Their text
        // then replaces the connection error in last_error, so select_head passes the row over
        // from then on.
        const auto delay = compute_backoff_seconds(as_i32(item.retries));
        QRN_TRY(schedule_retry(db, item, text, delay));
        log_stdout("⚠️  Sync failed for " + item.entity_type + " " + item.id +
                   " (connection error), retrying in " + std::to_string(delay) + "s (attempt " +
                   attempt);
        return {};
    }

    const long status = response->status;
    // Only these two codes end the item as delivered; any other status takes the failure path
    // below.
    if (status == 200 || status == 201) {
        (void)execute(db, "UPDATE sync_queue SET synced_at = ?2 WHERE id = ?1",
                      {item.id, now_rfc3339()});
        // If the deletion fails, the pass returns the error and the row stays queued, so a later
        // pass sends it again under the same idempotency key.
        QRN_TRY(delete_item(db, item.id));
        log_stdout("✅ Synced " + item.entity_type + " " + item.id + " successfully");
        return {};
    }

    const std::string status_text = http_status_text(status);
    // The stored "HTTP ..." text is not a connection error, so a failure at count 2 of 3 stores 3
    // and the row then rests in the queue, out of select_head's reach.
    if (item.retries < item.max_retries) {
        const auto delay = compute_backoff_seconds(as_i32(item.retries));
        QRN_TRY(schedule_retry(db, item, "HTTP " + status_text + ": " + status_text, delay));
        log_stdout("⚠️  Sync failed for " + item.entity_type + " " + item.id +
                   ", retrying in " + std::to_string(delay) + "s (attempt " + attempt);
        return {};
    }
    // An item gets here only on the further attempt select_head grants after a connection error,
    // when the backend does answer but with a failure status. Overwriting last_error is what stops
    // it from being picked again.
    QRN_TRY(execute(db, "UPDATE sync_queue SET last_error = ?2 WHERE id = ?1",
                    {item.id, "Max retries (" + std::to_string(item.max_retries) +
                                  ") exceeded. Last status: " + status_text}));
    log_stdout("❌ Failed to sync " + item.entity_type + " " + item.id + " after " +
               std::to_string(item.max_retries) + " retries");
    return {};
}

std::optional<std::string> offline_report(std::uint32_t& offline_error_count,
                                          const Result<void>& outcome) {
    if (outcome) {
        // The counter doubles as the offline flag, so the restored message appears once, on the
        // first success after a run of connection errors.
        bool was_offline = offline_error_count != 0;
        offline_error_count = 0;
        if (was_offline) return "[SYNC] Backend connection restored. Sync resumed successfully.";
        return std::nullopt;
    }
    if (is_connection_error(outcome.error())) {
        std::uint32_t old = offline_error_count;
        offline_error_count = old + 1;
        if (old == 0)
            return "[SYNC] Backend server not available (this is normal in offline mode). Sync "
                   "will retry automatically.";
        // A long outage is logged sparingly: on the 1st connection error, then on the 1000th,
        // 2000th and so on.
        if (offline_error_count % 1000 == 0)
            return "[SYNC] Still offline. Error count: " + std::to_string(offline_error_count) +
                   " (sync will continue when backend is available)";
        return std::nullopt;
    }
    // Other errors are reported each time and leave the offline count as it is.
    return "[SYNC] sync worker error: " + outcome.error();
}

namespace {

// One pass at a time: the pass runs on the blocking pool (it waits on SQLite and HTTP) and the
// pause between passes is a timer on the network runtime, so neither holds a network thread.
class WorkerLoop : public std::enable_shared_from_this<WorkerLoop> {
  public:
    WorkerLoop(Runtime& runtime, std::shared_ptr<Database> db, std::chrono::milliseconds interval)
        : runtime_(runtime), db_(std::move(db)), interval_(interval), timer_(runtime.network()) {}

    void run_pass() {
        // The captured pointer keeps the loop object alive while the task waits or runs. The next
        // pass is scheduled only at the end of this one, after a failure too, so the loop's passes
        // do not overlap and the offline count needs no lock.
        runtime_.post_blocking([self = shared_from_this()] {
            auto outcome = process_next_sync_item(*self->db_);
            if (auto line = offline_report(self->offline_error_count_, outcome)) log_stderr(*line);
            self->schedule();
        });
    }

  private:
    void schedule() {
        // The interval runs from the end of a pass: with 1500 ms and a pass of 400 ms, passes
        // start about 1900 ms apart.
        timer_.expires_after(interval_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // A cancelled wait arrives with an error code; no new pass is posted then, and the
            // loop ends as its last reference goes.
            if (!ec) self->run_pass();
        });
    }

    // Held by reference, so the runtime must outlive the loop.
    Runtime& runtime_;
    std::shared_ptr<Database> db_;
    std::chrono::milliseconds interval_;
    boost::asio::steady_timer timer_;
    std::uint32_t offline_error_count_ = 0;
};

}  // namespace

void sync_worker_loop(Runtime& runtime, std::shared_ptr<Database> db,
                      std::chrono::milliseconds interval) {
    // The object has to be owned by a shared_ptr before run_pass, which calls shared_from_this.
    // This temporary pointer goes at once, and the posted tasks carry the ownership on.
    std::make_shared<WorkerLoop>(runtime, std::move(db), interval)->run_pass();
}

Result<Json> trigger_sync_now(Database& db) {
    // This handles one item at most, not the whole queue. A failed request still answers null,
    // since it has become a retry.
    QRN_TRY(process_next_sync_item(db));
    return Json(nullptr);
}

}  // namespace qrn::sync
