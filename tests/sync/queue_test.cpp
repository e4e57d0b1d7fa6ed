/*
 * Tests the sync queue through named commands run against a store fixture, with rows inserted by
 * SQL where a test needs a state the commands would not readily give. The backoff function is
 * checked directly first. The later tests cover which items the listings return and in what order,
 * how the status counts are made up, and what marking an item or an entity does to the rows. Times
 * are compared through SQLite's own clock functions.
 */
#include "sync/queue.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The next argument is pasted in unquoted, so it must be an SQL expression such as NULL or
// datetime(...); the other texts are quoted here. max_retries is left to the column's default,
// which the listings show as 3. The "e-" prefix lets a test tell the entity id from the item id.
void queue_item(StoreFixture& f, const std::string& id, int retries = 0,
                const std::string& next = "NULL", int priority = 0,
                const std::string& queued = "2024-01-01T00:00:00+00:00") {
    f.exec(
        "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, priority, retries, "
        "queued_at, next_attempt_at) VALUES ('" +
        id + "', 'e-" + id +
        "', 'order', 'create', "
        "'{}', " +
        std::to_string(priority) + ", " + std::to_string(retries) + ", '" + queued + "', " + next +
        ")");
}

// Seconds from now until the item's next attempt, as SQLite computes both.
std::int64_t seconds_ahead(StoreFixture& f, const std::string& id) {
    return f.count(
        "SELECT strftime('%s', next_attempt_at) - strftime('%s', 'now') FROM sync_queue "
        "WHERE id = '" +
        id + "'");
}

}  // namespace

TEST(Backoff, RangesAndJitter) {
    struct Case {
        std::int32_t retries;
        std::uint64_t low, high;
    };
    // The low end is 2 to the power of retries, and the high end adds half of that: 3 retries give
    // 8 to 12 seconds. Negative counts act as 0, and the exponent stops at 10, so 11 and INT32_MAX
    // still give 1024 to 1536.
    const Case cases[] = {{-5, 1, 1}, {0, 1, 1},        {1, 2, 3},        {2, 4, 6},
                          {3, 8, 12}, {10, 1024, 1536}, {11, 1024, 1536}, {INT32_MAX, 1024, 1536}};
    for (const auto& c : cases) {
        for (std::uint64_t ms : {0ull, 1ull, 7ull, 1'734'000'123'456ull}) {
            auto d = sync::compute_backoff_seconds(c.retries, ms);
            EXPECT_GE(d, c.low) << c.retries << " @" << ms;
            EXPECT_LE(d, c.high) << c.retries << " @" << ms;
        }
        // Without a time argument the jitter cannot be predicted, so only the range is checked.
        auto now = sync::compute_backoff_seconds(c.retries);
        EXPECT_GE(now, c.low);
        EXPECT_LE(now, c.high);
    }
    // The jitter is the clock's milliseconds modulo half the base plus one.
    EXPECT_EQ(sync::compute_backoff_seconds(3, 5), 8u + 5 % 5);
    // 9 % 5 = 4 gives 12, the top of the range for 3 retries.
    EXPECT_EQ(sync::compute_backoff_seconds(3, 9), 8u + 9 % 5);
    // Half of 1024 plus one is 513, and 1000 % 513 = 487, so the result is 1511.
    EXPECT_EQ(sync::compute_backoff_seconds(10, 1000), 1024u + 1000 % 513);
}

TEST(SyncQueue, ListingOrderLimitsAndFailedItems) {
    StoreFixture f;
    // 230 rows are more than the largest page of 200. They have no entity_id or priority, and the
    // zero-padded numbers make text order match insertion order.
    f.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 230) "
        "INSERT INTO sync_queue (id, entity_type, action, payload, queued_at) "
        "SELECT printf('bulk%03d', i), 'order', 'update', '\"Ready\"', "
        "printf('2024-02-01T00:00:%03d', i) FROM n");
    // Queued last, yet listed first because of its priority.
    queue_item(f, "urgent-late", 0, "NULL", 2, "2024-06-01T00:00:00+00:00");
    // Three retries reach the limit of 3, so this item is out of tries.
    queue_item(f, "failed", 3, "NULL", 2);
    queue_item(f, "waiting", 1, "datetime('now', '600 seconds')", 2);
    queue_item(f, "due-past", 1, "datetime('now', '-5 seconds')", 1);

    auto all = f.call("list_pending_sync_items", {{"limit", 1000}});
    ASSERT_TRUE(all) << all.error();
    // 232 items qualify, the 230 bulk rows plus urgent-late and due-past, so the asked-for 1000 is
    // cut to 200.
    ASSERT_EQ(all->size(), 200u);
    EXPECT_EQ((*all)[0].dump(),
              R"({"id":"urgent-late","entityId":"e-urgent-late","entityType":"order",)"
              R"("action":"create","payload":"{}","retries":0,"maxRetries":3})");
    EXPECT_EQ((*all)[1]["id"], "due-past");
    EXPECT_EQ((*all)[2]["id"], "bulk001");
    // Items from before entity_id existed carry their own id.
    EXPECT_EQ((*all)[2]["entityId"], "bulk001");
    // Both excluded items have priority 2 and would be near the front of this page if they were
    // not filtered out.
    for (const auto& item : *all) {
        EXPECT_NE(item["id"], "failed");
        EXPECT_NE(item["id"], "waiting");
    }

    // Null stands for leaving the argument out, which gives 25. Values below 1 are raised to 1,
    // 500 is lowered to 200, and 40 passes unchanged.
    const std::pair<Json, std::size_t> limits[] = {
        {nullptr, 25}, {0, 1}, {-3, 1}, {500, 200}, {40, 40}};
    for (const auto& [limit, expected] : limits) {
        Json args = Json::object();
        if (!limit.is_null()) args["limit"] = limit;
        EXPECT_EQ(f.call("list_pending_sync_items", args)->size(), expected) << limit;
    }
}

TEST(SyncQueue, ListingTextIsTheDumpedListing) {
    StoreFixture f;
    // The payload mixes a non-ASCII letter, backslashes, quotes and a raw tab, and is not valid
    // JSON itself, so it must come out escaped as a string. The texts 'x' and 'y' sit in the count
    // columns, and 'x' sorts before 'y'.
    f.exec(
        "INSERT INTO sync_queue (id, entity_type, action, payload, priority, retries, "
        "max_retries, queued_at) VALUES ('q1', 'order', 'create', "
        "'{\"name\":\"Çay \\\\ \"\"' || char(9) || '\"}', 2, 'x', 'y', '2024-01-01')");
    queue_item(f, "q2");
    auto text = f.dispatcher.call_inline_text("list_pending_sync_items", Json::object());
    ASSERT_TRUE(text) << text.error();
    // Unreadable counts fall back to their defaults; text comparisons keep the item listed.
    EXPECT_EQ(*text, R"([{"id":"q1","entityId":"q1","entityType":"order","action":"create",)"
                     R"("payload":"{\"name\":\"Çay \\\\ \"\"\t\"}","retries":0,"maxRetries":3},)"
                     R"({"id":"q2","entityId":"e-q2","entityType":"order","action":"create",)"
                     R"("payload":"{}","retries":0,"maxRetries":3}])");
    // The text route and the ordinary call must agree once the text is parsed.
    EXPECT_EQ(f.call("list_pending_sync_items").value(), Json::parse(*text));
}

TEST(SyncQueue, SizeAndStatusCounts) {
    StoreFixture f;
    // An empty table must give zeros, not nulls.
    EXPECT_EQ(f.call("get_sync_queue_status")->dump(),
              R"({"pending":0,"total":0,"failed":0,"synced":0})");
    EXPECT_EQ(f.call("get_sync_queue_size").value(), 0);

    queue_item(f, "a");
    queue_item(f, "failed-due", 3);
    queue_item(f, "failed-waiting", 5, "datetime('now', '60 seconds')");
    // Neither pending nor failed, but part of the total. It offsets failed-due, which is counted
    // as both, and so synced comes to 0 below.
    queue_item(f, "waiting", 1, "datetime('now', '60 seconds')");
    // The size counts every row, including waiting and failed ones.
    EXPECT_EQ(f.call("get_sync_queue_size").value(), 4);
    // pending 2 (a, failed-due), failed 2, total 4: synced = 4 - (2 + 2) = 0.
    EXPECT_EQ(f.call("get_sync_queue_status")->dump(),
              R"({"pending":2,"total":4,"failed":2,"synced":0})");
    queue_item(f, "failed-due-2", 4);
    // A due failed item counts twice, so synced goes negative.
    EXPECT_EQ(f.call("get_sync_queue_status")->dump(),
              R"({"pending":3,"total":5,"failed":3,"synced":-1})");
}

TEST(SyncQueue, MarkingItems) {
    StoreFixture f;
    queue_item(f, "r0", 0);
    queue_item(f, "r4", 4);
    queue_item(f, "r12", 12);
    // Each case holds the id, the retries after the call and the allowed delay. The delay follows
    // the count before the increment: r0 waits 1 second, although its retries become 1.
    const std::tuple<const char*, int, std::int64_t, std::int64_t> cases[] = {
        {"r0", 1, 1, 1}, {"r4", 5, 16, 24}, {"r12", 13, 1024, 1536}};
    for (const auto& [id, retries, low, high] : cases) {
        ASSERT_EQ(f.call("mark_sync_item_failed", {{"id", id}, {"error", "boom"}}).value(),
                  nullptr);
        EXPECT_EQ(f.value(std::string("SELECT retries || last_error FROM sync_queue WHERE id = '") +
                          id + "'"),
                  std::to_string(retries) + "boom");
        auto ahead = seconds_ahead(f, id);
        // One second of slack for the clock ticking between the two readings.
        EXPECT_GE(ahead, low - 1) << id;
        // Time passing since the mark can only shrink the gap, so the upper bound needs no slack.
        EXPECT_LE(ahead, high) << id;
    }
    // COALESCE matters here: joining with NULL gives NULL, and group_concat skips NULLs, so rows
    // without an error would drop out of the snapshot.
    const std::string snapshot =
        "SELECT group_concat(id || retries || COALESCE(last_error, '') || "
        "COALESCE(next_attempt_at, ''), ';') FROM sync_queue";
    auto before = f.value(snapshot);
    // An unknown id answers null just as a known one does, so the snapshot is what proves that no
    // row changed.
    EXPECT_EQ(f.call("mark_sync_item_failed", {{"id", "nope"}, {"error", "x"}}).value(), nullptr);
    EXPECT_EQ(f.call("mark_sync_item_synced", {{"id", "nope"}}).value(), nullptr);
    EXPECT_EQ(f.value(snapshot), before);

    ASSERT_TRUE(f.call("mark_sync_item_synced", {{"id", "r0"}}));
    // A synced item is deleted, not flagged, which leaves two of the three.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 2);
}

TEST(SyncQueue, EntitySyncedClearsOnlyTheCreateItem) {
    StoreFixture f;
    Json order = {{"id", "o-1"}, {"items", Json::array()}, {"total", 1}, {"status", "pending"}};
    ASSERT_TRUE(f.call("create_order_local_first", {{"order", order}}));
    ASSERT_TRUE(f.call("update_order_status", {{"orderId", "o-1"}, {"status", "ready"}}));
    // One create item from the new order and one update item from the status change.
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 2);

    // No entityType is given, and the order's create item is still the one cleared.
    ASSERT_EQ(f.call("mark_sync_entity_synced", {{"entityId", "o-1"}}).value(), nullptr);
    EXPECT_EQ(f.value("SELECT action FROM sync_queue"), "update");
    EXPECT_TRUE(f.value("SELECT synced_at FROM orders WHERE id = 'o-1'").has_value());

    // Another type leaves order items alone but still stamps a matching order.
    f.exec("UPDATE orders SET synced_at = NULL");
    // Made into a create item for the same order, which is just what a call for orders would
    // clear. It must survive the reservation call beside the update item, hence the count of 2.
    queue_item(f, "x");
    f.exec("UPDATE sync_queue SET entity_id = 'o-1' WHERE id = 'x'");
    ASSERT_TRUE(
        f.call("mark_sync_entity_synced", {{"entityId", "o-1"}, {"entityType", "reservation"}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 2);
    EXPECT_TRUE(f.value("SELECT synced_at FROM orders WHERE id = 'o-1'").has_value());
}

// The console's view keeps what the page's drain skips: items waiting for their next attempt
// and items out of tries, each with its last error.
TEST(SyncQueue, FullListingShowsWaitingAndFailedItemsWithTheirErrors) {
    StoreFixture f;
    // The three items share one queued_at, so priority alone (2, 1, 0) sets the order expected
    // below.
    queue_item(f, "due", 0, "NULL", 1);
    queue_item(f, "waiting", 1, "datetime('now', '600 seconds')", 2);
    queue_item(f, "failed", 3, "NULL", 0);
    f.exec("UPDATE sync_queue SET last_error = 'HTTP 503' WHERE id IN ('waiting', 'failed')");

    auto all = f.call("list_sync_queue_items");
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0]["id"], "waiting");
    EXPECT_EQ((*all)[0]["lastError"], "HTTP 503");
    EXPECT_TRUE((*all)[0]["nextAttemptAt"].is_string());
    EXPECT_EQ((*all)[1]["id"], "due");
    EXPECT_TRUE((*all)[1]["lastError"].is_null());
    EXPECT_TRUE((*all)[1]["nextAttemptAt"].is_null());
    EXPECT_EQ((*all)[2]["id"], "failed");
    EXPECT_EQ((*all)[2]["retries"], 3);
    EXPECT_EQ(f.call("list_sync_queue_items", {{"limit", 1}})->size(), 1u);
}
