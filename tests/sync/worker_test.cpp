/*
 * Drives the sync queue worker against a loopback HTTP server and checks what a pass sends, prints
 * and leaves in the sync_queue table. The queue tests insert rows with queue_item, point the
 * settings at the server through a RemoteOn that has to outlive the passes, and call pass, which
 * deals with at most one row. Progress is kept in the columns retries, next_attempt_at and
 * last_error, so a test that wants a retry at once clears next_attempt_at itself. The other tests
 * cover the settings, the status and offline texts, the background loop and the trigger_sync_now
 * command.
 */
#include "sync/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "store/store_fixture.hpp"
#include "support/http_server.hpp"
#include "support/failure_lines.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The values are joined straight into the SQL text, so no argument may contain a single quote. The
// columns retries, next_attempt_at and last_error are left out and start as 0, NULL and NULL.
void queue_item(StoreFixture& f, const std::string& id, const std::string& type = "order",
                const std::string& action = "create", int priority = 2,
                const std::string& queued = "2024-01-01T00:00:00+00:00",
                const std::string& payload = R"({"id":"o-1","total":9.5})") {
    f.exec(
        "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, priority, "
        "queued_at) VALUES ('" +
        id + "', 'e', '" + type + "', '" + action + "', '" + payload + "', " +
        std::to_string(priority) + ", '" + queued + "')");
}

// Remote sync on, pointed at a loopback base.
struct RemoteOn {
    ScopedEnv skip{"QRN_SKIP_REMOTE_SYNC", "false"};
    ScopedEnv base;
    ScopedEnv tenant{"QRN_TENANT_ID", "t1"};
    ScopedEnv restaurant{"QRN_RESTAURANT_ID", "r1"};
    explicit RemoteOn(const std::string& url) : base("QRN_BACKEND_BASE", url) {}
};

HttpResponse answer(int status) { return HttpResponse{status, "{}"}; }

// Runs a pass and returns what it wrote on standard output.
std::string pass(StoreFixture& f) {
    const qrn::test::FailureLinesVisible failures_shown;
    testing::internal::CaptureStdout();
    auto r = sync::process_next_sync_item(*f.db);
    // The capture ends before the expectation below, so that a failure message from gtest is
    // printed and not swallowed into out. It is an EXPECT because ASSERT macros need a function
    // returning void.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r) << r.error();
    return out;
}

}  // namespace

TEST(SyncSettings, RemoteSyncSwitch) {
    // Unset counts as off, and so does "true" in the three letter cases tried. The other values
    // turn sync on, even the empty string.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"true", false}, {"TRUE", false}, {"True", false},
        {"false", true},       {"0", true},     {"", true},      {"yes", true}};
    for (const auto& [value, enabled] : cases) {
        ScopedEnv env("QRN_SKIP_REMOTE_SYNC", value);
        EXPECT_EQ(sync::read_sync_settings().remote_enabled, enabled) << value.value_or("<unset>");
    }
    ScopedEnv b("QRN_BACKEND_BASE", std::nullopt), t("QRN_TENANT_ID", std::nullopt),
        r("QRN_RESTAURANT_ID", std::nullopt);
    auto s = sync::read_sync_settings();
    EXPECT_EQ(
        sync::sync_endpoint(s, "order"),
        "http://localhost:3000/api/default-tenant-001/restaurants/default-restaurant-001/orders");
    // A variable that is set but empty is used as it stands and not replaced by the default, so
    // the tenant part vanishes and leaves "/api//restaurants".
    ScopedEnv empty_tenant("QRN_TENANT_ID", "");
    EXPECT_EQ(sync::sync_endpoint(sync::read_sync_settings(), "reservation"),
              "http://localhost:3000/api//restaurants/default-restaurant-001/reservations");
}

TEST(SyncWorker, NoRequestWhileRemoteSyncIsOff) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(201); });
    queue_item(f, "q1");
    // With sync on, an update is dropped without a request. Finding both rows at the end shows
    // that a pass with sync off does not do even that.
    queue_item(f, "q2", "order", "update");
    for (std::optional<std::string> off :
         {std::optional<std::string>(), std::optional<std::string>("TRUE")}) {
        RemoteOn on(server.base_url());
        // Declared after on, so it replaces the "false" that RemoteOn has just set.
        ScopedEnv skip("QRN_SKIP_REMOTE_SYNC", off);
        EXPECT_EQ(pass(f), "");
        EXPECT_EQ(pass(f), "");
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue WHERE retries = 0 AND next_attempt_at IS "
                      "NULL AND last_error IS NULL"),
              2);
}

TEST(SyncWorker, SuccessDeletesTheItem) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(201); });
    RemoteOn on(server.base_url() + "/");  // a trailing slash is kept: "//api"
    queue_item(f, "q1");
    EXPECT_EQ(pass(f), "✅ Synced order q1 successfully\n");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
    // An ASSERT, because indexing an empty request list on the next line would be undefined
    // behaviour.
    ASSERT_EQ(server.request_count(), 1u);
    auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "//api/t1/restaurants/r1/orders");
    EXPECT_EQ(req.headers["content-type"], "application/json");
    EXPECT_EQ(req.headers.count("authorization"), 0u);
    // The body is the payload column exactly as stored, with nothing wrapped around it.
    EXPECT_EQ(req.body, R"({"id":"o-1","total":9.5})");
}

TEST(SyncWorker, OrdersFirstAndUpdatesDroppedWithoutARequest) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(200); });
    RemoteOn on(server.base_url());
    // The reservation is four months older than the other two rows but has priority 0. The passes
    // below take upd (3), then ord (2), then res (0), so age does not win over a higher number.
    queue_item(f, "res", "reservation", "create", 0, "2024-01-01T00:00:00+00:00");
    queue_item(f, "ord", "order", "create", 2, "2024-05-01T00:00:00+00:00");
    queue_item(f, "upd", "order", "update", 3, "2024-05-01T00:00:00+00:00");
    // Dropping the update uses up a whole pass; the order has to wait for the next call.
    EXPECT_EQ(pass(f), "");  // the update item: dropped, nothing sent, nothing written
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(pass(f), "✅ Synced order ord successfully\n");
    EXPECT_EQ(pass(f), "✅ Synced reservation res successfully\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/t1/restaurants/r1/orders");
    EXPECT_EQ(requests[1].target, "/api/t1/restaurants/r1/reservations");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST(SyncWorker, LostAnswersNeverCreateTwice) {
    // A backend that honours Idempotency-Key: it commits each new key, then loses the first
    // answer by dropping the connection; a key it has seen is answered without a second commit.
    StoreFixture f;
    std::mutex mutex;
    std::map<std::string, std::string> committed;  // key -> body
    LoopbackHttpServer server([&](const HttpRequest& req) {
        auto key = req.headers.find("idempotency-key");
        if (key == req.headers.end() || key->second.empty()) return answer(400);
        // The handler writes committed and the test body reads it at the end, so both take this
        // lock.
        std::lock_guard lock(mutex);
        // emplace reports true only for a key not yet in the map. The first request with a key is
        // therefore stored and loses its answer, and the repeat falls through to the 200.
        if (committed.emplace(key->second, req.body).second) {
            HttpResponse lost;
            lost.drop = true;
            return lost;
        }
        return answer(200);
    });
    RemoteOn on(server.base_url());
    queue_item(f, "q-order");
    queue_item(f, "q-res", "reservation", "create", 0, "2024-01-02T00:00:00+00:00",
               R"({"id":"r-1"})");

    // Two rows need two passes each, so four are enough. The limit of 8 keeps a row that never
    // leaves the queue from looping for ever.
    for (int i = 0; i < 8 && f.count("SELECT COUNT(*) FROM sync_queue") > 0; ++i) {
        pass(f);
        // Lifts the delay set by the failed pass, so the next pass can take the row at once.
        f.exec("UPDATE sync_queue SET next_attempt_at = NULL");
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
    std::map<std::string, int> sent;  // key -> requests carrying it
    for (const auto& req : server.requests()) ++sent[req.headers.at("idempotency-key")];
    // The key is the row's id and stays the same on the retry, which is how the server knows the
    // repeat. Each row costs one lost request and one answered with 200.
    EXPECT_EQ(sent, (std::map<std::string, int>{{"q-order", 2}, {"q-res", 2}}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(committed,
              (std::map<std::string, std::string>{{"q-order", R"({"id":"o-1","total":9.5})"},
                                                  {"q-res", R"({"id":"r-1"})"}}));
}

TEST(SyncWorker, ErrorStatusRetriesThenParksTheItem) {
    StoreFixture f;
    // Starting at 202 shows that not every 2xx status is a success: 200 and 201 delete the row in
    // other tests, while 202 uses up a retry. It is atomic because the test changes it while the
    // server is running.
    std::atomic<int> status{202};
    LoopbackHttpServer server([&](const HttpRequest&) { return answer(status); });
    RemoteOn on(server.base_url());
    queue_item(f, "q1");

    std::string out = pass(f);
    EXPECT_TRUE(out.starts_with("⚠️  Sync failed for order q1, retrying in 1s (attempt 1/3)"))
        << out;
    EXPECT_EQ(f.value("SELECT retries || '|' || last_error FROM sync_queue"),
              "1|HTTP 202 Accepted: 202 Accepted");
    EXPECT_TRUE(f.value("SELECT next_attempt_at FROM sync_queue").has_value());
    EXPECT_EQ(server.request_count(), 1u);

    // Two more failures bring it to its limit.
    status = 500;
    // Takes retries from 1 to 3. Only the output of the last pass is left in out.
    for (int i = 0; i < 2; ++i) {
        f.exec("UPDATE sync_queue SET next_attempt_at = NULL");
        out = pass(f);
    }
    // The third failure still announces a retry, but a row whose last error is an HTTP status is
    // not picked up again once retries has reached 3.
    EXPECT_TRUE(out.starts_with("⚠️  Sync failed for order q1, retrying in ")) << out;
    EXPECT_NE(out.find("(attempt 3/3)"), std::string::npos) << out;
    EXPECT_EQ(f.value("SELECT retries || '|' || last_error FROM sync_queue"),
              "3|HTTP 500 Internal Server Error: 500 Internal Server Error");
    EXPECT_EQ(server.request_count(), 3u);

    // The failed item is no longer sent and does not hold back the one behind it; it stays
    // for the page to see and clear.
    f.exec("UPDATE sync_queue SET next_attempt_at = NULL");
    // The server now accepts, so q1 would be deleted if it were sent again. Its survival, and a
    // request count going from 3 to 4, show that only q2 went out.
    status = 201;
    queue_item(f, "q2", "order", "create", 2, "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(pass(f), "✅ Synced order q2 successfully\n");
    EXPECT_EQ(pass(f), "");
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(f.value("SELECT id FROM sync_queue"), "q1");
}

TEST(SyncWorker, FinalAttemptAnsweredWithAnErrorStatusIsKept) {
    // An item at its limit after connection failures gets one more attempt; when the backend
    // is back but refuses it, the item keeps its place in the table with the last status.
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(503); });
    RemoteOn on(server.base_url());
    queue_item(f, "q1");
    // The doubled quote is SQL for a single apostrophe. The text matters: it has to read as a
    // connection error, since a row at the limit with an HTTP status gets no further attempt.
    f.exec("UPDATE sync_queue SET retries = 3, last_error = 'Couldn''t connect to server'");
    EXPECT_EQ(pass(f), "❌ Failed to sync order q1 after 3 retries\n");
    EXPECT_EQ(f.value("SELECT retries || '|' || last_error FROM sync_queue"),
              "3|Max retries (3) exceeded. Last status: 503 Service Unavailable");
    // The refusal has replaced the connection error with an HTTP status, and the second pass sends
    // nothing.
    EXPECT_EQ(pass(f), "");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(SyncWorker, RefusedConnectionsEndInLocalOnlyMode) {
    StoreFixture f;
    RemoteOn on("http://127.0.0.1:" + std::to_string(refused_port()));
    queue_item(f, "q1");
    // Shortest and longest delay in seconds after each attempt: 1, then 2 to 3, then 4 to 6. The
    // lower bound doubles each time.
    const std::pair<int, int> backoff[] = {{1, 1}, {2, 3}, {4, 6}};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string out = pass(f);
        EXPECT_TRUE(
            out.starts_with("⚠️  Sync failed for order q1 (connection error), retrying in "))
            << out;
        EXPECT_NE(out.find("(attempt " + std::to_string(attempt) + "/3)"), std::string::npos)
            << out;
        auto ahead = f.count(
            "SELECT strftime('%s', next_attempt_at) - strftime('%s', 'now') FROM "
            "sync_queue");
        // strftime cuts both times to whole seconds and the clock moves on between the pass and
        // this query, so one second less is accepted. After attempt 2, for example, 1 to 3 passes.
        EXPECT_GE(ahead, backoff[attempt - 1].first - 1);
        EXPECT_LE(ahead, backoff[attempt - 1].second);
        // The stored text must be recognisable as a connection error, because that is what
        // separates the local-only ending below from a row parked with its status.
        EXPECT_TRUE(sync::is_connection_error(*f.value("SELECT last_error FROM sync_queue")));
        f.exec("UPDATE sync_queue SET next_attempt_at = NULL");
    }
    EXPECT_EQ(f.value("SELECT retries FROM sync_queue"), "3");
    // The fourth attempt, made with retries at the limit, gives the item up.
    EXPECT_EQ(pass(f),
              "⚠️  Backend unavailable for order q1, marked as done (local-only mode)\n");
    // The row is deleted although nothing was delivered, unlike a row refused with an HTTP status,
    // which stays in the table.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST(SyncWorker, StatusTexts) {
    EXPECT_EQ(sync::http_status_text(404), "404 Not Found");
    EXPECT_EQ(sync::http_status_text(202), "202 Accepted");
    // A code without a known reason phrase still gives a readable text.
    EXPECT_EQ(sync::http_status_text(599), "599 <unknown status code>");
}

TEST(SyncWorker, OfflineReports) {
    // The caller owns the count of failures in a row. offline_report raises it on a refused
    // connection, leaves it alone on the database error and sets it back to 0 on success.
    std::uint32_t count = 0;
    const Result<void> ok{};
    const Result<void> refused = fail("Couldn't connect to server: Connection refused");
    const Result<void> db_error = fail("database is locked");

    // Success with the count at 0 has no outage to end, so there is nothing to report.
    EXPECT_EQ(sync::offline_report(count, ok), std::nullopt);
    EXPECT_EQ(sync::offline_report(count, refused),
              "[SYNC] Backend server not available (this is normal in offline mode). Sync will "
              "retry automatically.");
    int lines = 0;
    // The refusal above was number 1, so i equals the count after each call. Of these 1999 calls
    // only two give a line.
    for (int i = 2; i <= 2000; ++i)
        if (auto line = sync::offline_report(count, refused)) {
            ++lines;
            EXPECT_EQ(*line, "[SYNC] Still offline. Error count: " + std::to_string(i) +
                                 " (sync will continue when backend is available)");
        }
    EXPECT_EQ(lines, 2);  // at 1000 and at 2000
    // An error that is not about the connection is reported at once, even in the middle of an
    // outage, and the count stays at 2000.
    EXPECT_EQ(sync::offline_report(count, db_error),
              "[SYNC] sync worker error: database is locked");
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(sync::offline_report(count, ok),
              "[SYNC] Backend connection restored. Sync resumed successfully.");
    EXPECT_EQ(count, 0u);

    // The last text is a Turkish system message for a refused connection, so matching English
    // words alone would not be enough.
    for (const char* text : {"error trying to connect: tcp connect error: x", "connection refused",
                             "Hedef makine etkin olarak reddettiğinden bağlantı kurulamadı"})
        EXPECT_TRUE(sync::is_connection_error(text)) << text;
    // A timeout is kept out of this class, although it also leaves the request without an answer.
    EXPECT_FALSE(sync::is_connection_error("Timeout was reached"));
}

TEST(SyncWorker, LoopDrainsTheQueueInTheBackground) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(201); });
    RemoteOn on(server.base_url());
    for (int i = 0; i < 3; ++i) queue_item(f, "q" + std::to_string(i));
    const qrn::test::FailureLinesVisible failures_shown;
    testing::internal::CaptureStdout();
    // The call returns while the loop goes on in the background, which is why the test polls the
    // table afterwards.
    sync::sync_worker_loop(f.runtime, f.db, std::chrono::milliseconds(10));
    // The deadline turns a stuck loop into a failed count below instead of a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.count("SELECT COUNT(*) FROM sync_queue") > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Ends the capture and discards the text, so that failures of the checks below are printed.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
    // Three requests for three rows: no row was sent twice.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST(SyncWorker, TriggerSyncNowRunsOnePass) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest&) { return answer(201); });
    RemoteOn on(server.base_url());
    queue_item(f, "q1");
    queue_item(f, "q2");
    const qrn::test::FailureLinesVisible failures_shown;
    testing::internal::CaptureStdout();
    auto r = f.call("trigger_sync_now");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(server.request_count(), 1u);
    // One of the two rows is left, so the command runs a single pass and does not drain the queue.
    // Both rows have the same priority and queue time, so the test does not say which one went.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 1);
}
