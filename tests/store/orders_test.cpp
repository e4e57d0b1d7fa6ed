/*
 * Checks how an order is created, numbered, listed and moved through its statuses. Most tests call
 * a command on a fresh store and then read the `orders` and `sync_queue` tables directly, so the
 * reply and the stored rows are checked apart from each other. An order or a status change and its
 * queue item belong together: when the queue insert fails, neither may remain. Statuses are stored
 * as lower-case words and handed out capitalised, so the expected spelling depends on which side a
 * test looks at.
 */
#include "store/orders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The date part of an order number is the UTC day as eight digits, for example 20240305 for 5
// March 2024. `tm_year` counts from 1900 and `tm_mon` from 0, hence the two additions.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Without a number the key is left out altogether, which is a different input from an empty
// `order_number`; the numbering test passes both.
Json order_json(const std::string& id, std::optional<std::string> number = std::nullopt) {
    Json o = {{"id", id},
              {"items", Json::array({{{"product_id", "p1"}, {"quantity", 2}}})},
              {"total", 12.5},
              {"status", "Pending"}};
    if (number) o["order_number"] = *number;
    return o;
}

// Occupies an order number with a bare row, so that the next create runs into it. The static
// counter keeps the ids distinct over several calls on one store. The number is pasted into the
// SQL and so must not contain a quote.
void insert_taken_number(StoreFixture& f, const std::string& number) {
    static int n = 0;
    f.exec(
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) VALUES "
        "('taken-" +
        std::to_string(++n) + "', '" + number + "', '[]', 0, 'a', 'a')");
}

}  // namespace

TEST(OrderNumbers, CandidatesClashesAndFallbacks) {
    const std::string d = today();
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> supplied;
        std::vector<std::string> taken;
        std::string expected;  // empty: checked separately below
    };
    // A generated number ends in the first six letters or digits of the id in upper case, so
    // `a-b_c` gives ABC, and an id without any gives 000001. On a clash a counter from 1 follows
    // the suffix itself, which is empty for `--//` and leaves two hyphens: `--1`. A supplied
    // number that is taken is dropped, and the generated one starts at `-1` even though its plain
    // form is free.
    std::vector<Case> cases = {
        {"uuid-like id", "3f2a9c1e-0000-4000-8000-000000000000", {}, {}, "ORD-" + d + "-3F2A9C"},
        {"short mixed id", "a-b_c", {}, {}, "ORD-" + d + "-ABC"},
        {"no letters or digits", "--//", {}, {}, "ORD-" + d + "-000001"},
        {"no letters or digits, taken", "--//", {}, {"ORD-" + d + "-000001"}, "ORD-" + d + "--1"},
        {"supplied and free", "abc123xyz", "TABLE-7", {}, "TABLE-7"},
        {"supplied empty", "abc123xyz", "", {}, "ORD-" + d + "-ABC123"},
        {"supplied and taken", "abc123xyz", "TABLE-7", {"TABLE-7"}, "ORD-" + d + "-ABC123-1"},
        {"first counters taken",
         "abc123xyz",
         {},
         {"ORD-" + d + "-ABC123", "ORD-" + d + "-ABC123-1", "ORD-" + d + "-ABC123-2"},
         "ORD-" + d + "-ABC123-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, because the numbers taken in one would clash with those
        // expected in the next.
        StoreFixture f;
        for (const auto& t : c.taken) insert_taken_number(f, t);
        auto r = f.call("create_order_local_first", {{"order", order_json(c.id, c.supplied)}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["order_id"], c.id);
        EXPECT_EQ((*r)["order_number"], c.expected);
        // The reply could name a number that was not written, so the row is read as well.
        EXPECT_EQ(f.value("SELECT order_number FROM orders WHERE id = '" + c.id + "'"), c.expected);
    }
}

TEST(OrderNumbers, EmptyIdGetsAFreshUuid) {
    StoreFixture f;
    auto r = f.call("create_order_local_first", {{"order", order_json("")}});
    ASSERT_TRUE(r) << r.error();
    auto id = (*r)["order_id"].get<std::string>();
    // The pattern is that of a random UUID: the third group starts with the version digit 4, and
    // the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The number must be derived from the new id, not from the empty one that was sent, which
    // would have given 000001.
    EXPECT_EQ((*r)["order_number"], "ORD-" + today() + "-" + store::order_number_suffix(id));
    EXPECT_EQ(store::order_number_suffix(id).size(), 6u);
}

// The plain number and its counters 1 to 1000 are all taken, which makes 1001 clashes. After that
// the number is `ORD-` followed by the seconds since 1970.
TEST(OrderNumbers, AfterThousandAndOneClashesTheUnixTimeIsUsed) {
    StoreFixture f;
    const std::string base = "ORD-" + today() + "-ABC123";
    insert_taken_number(f, base);
    f.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) "
        "SELECT 'clash-' || i, '" +
        base + "-' || i, '[]', 0, 'a', 'a' FROM n");
    // The clock is read on both sides of the call, so the time used inside must lie between the
    // two readings.
    auto before = std::time(nullptr);
    auto r = f.call("create_order_local_first", {{"order", order_json("abc123")}});
    auto after = std::time(nullptr);
    ASSERT_TRUE(r) << r.error();
    auto number = (*r)["order_number"].get<std::string>();
    ASSERT_TRUE(number.starts_with("ORD-")) << number;
    // Skips the four characters of `ORD-`. Had a dated number come back, the parse would stop at
    // its second hyphen and give a value such as 20240305, far below the current Unix time, so the
    // check below would still catch it.
    auto secs = std::stoll(number.substr(4));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
}

// The caller sends a status, a source and a creation time of its own, and the host replaces all
// three: a new order is pending, comes from `pos` and is stamped with the host's clock.
TEST(Orders, StoredAsPendingFromPosAndQueuedUrgent) {
    StoreFixture f;
    Json o = order_json("o-1");
    o["status"] = "served";
    o["source"] = "website";
    o["table_number"] = 4;
    o["customer_name"] = "Ayla \"Şen\"\n";
    o["total"] = 12.25;
    o["payment_method"] = "card";
    o["created_at"] = "2000-01-01T00:00:00+00:00";
    o["items"][0]["pizza_ingredients"] = {{"cheese", "extra"}};
    auto r = f.call("create_order_local_first", {{"order", o}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"order_id":"o-1","order_number":")" +
                             (*r)["order_number"].get<std::string>() + "\"}");

    EXPECT_EQ(f.value("SELECT status || '/' || source FROM orders WHERE id = 'o-1'"),
              "pending/pos");
    // The items are stored in full and not as sent. Fields the caller left out become null,
    // `modifications` becomes an empty list, and the free-form `pizza_ingredients` is carried
    // through unchanged.
    EXPECT_EQ(f.value("SELECT items FROM orders WHERE id = 'o-1'"),
              R"([{"product_id":"p1","quantity":2,"notes":null,"modifications":[],)"
              R"("product_name":null,"unit_price":null,"line_total":null,)"
              R"("pizza_ingredients":{"cheese":"extra"},"customized_inventory_items":null,)"
              R"("removed_inventory_items":null}])");

    ASSERT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 1);
    // A new order is queued with priority 2, whereas a status update gets 0. It starts with no
    // retries out of three.
    EXPECT_EQ(f.value("SELECT entity_id || '/' || entity_type || '/' || action || '/' || priority "
                      "|| '/' || retries || '/' || max_retries FROM sync_queue"),
              "o-1/order/create/2/0/3");
    const auto payload_text = *f.value("SELECT payload FROM sync_queue");
    auto payload = parse_json(payload_text).value();
    EXPECT_EQ(payload_text, dump_json(payload));  // written as the host dumps JSON
    // Collects the keys as they come, so the comparison covers their order as well as their names.
    // A new payload field has to be added to this list in its place.
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "order_number", "table_number", "customer_name", "customer_phone",
                        "customer_address", "items", "total", "total_amount", "status", "source",
                        "order_type", "payment_method", "payment_status", "client_order_id",
                        "staff_member", "created_at", "updated_at"}));
    EXPECT_EQ(payload["status"], "pending");
    // The same amount is sent under two keys, `total` and `total_amount`.
    EXPECT_EQ(payload["total_amount"], 12.25);
    EXPECT_EQ(payload["customer_name"], "Ayla \"Şen\"\n");
    // Naming a payment method does not make the order paid.
    EXPECT_EQ(payload["payment_status"], "unpaid");
    EXPECT_EQ(payload["payment_method"], "card");
    EXPECT_EQ(payload["client_order_id"], "o-1");
    EXPECT_NE(payload["created_at"], "2000-01-01T00:00:00+00:00");
    // The queue item and the order carry the very same timestamp text, so one reading of the clock
    // has to serve both.
    EXPECT_EQ(f.value("SELECT queued_at FROM sync_queue"),
              payload["created_at"].get<std::string>());

    auto listed = f.call("get_orders");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The row holds `pending`; the listing gives the capitalised form.
    EXPECT_EQ((*listed)[0]["status"], "Pending");
    EXPECT_EQ((*listed)[0]["table_number"], 4);
    EXPECT_EQ((*listed)[0]["payment_method"], nullptr);
}

TEST(Orders, LegacyPayloadColumnIsFilled) {
    StoreFixture f;
    // Some stores have an extra `payload` column on orders. SQLite accepts a new NOT NULL column
    // only with a default, and that empty default is also what would remain if the create did not
    // fill it.
    f.exec("ALTER TABLE orders ADD COLUMN payload TEXT NOT NULL DEFAULT ''");
    auto r = f.call("create_order_local_first", {{"order", order_json("o-9", "N-9")}});
    ASSERT_TRUE(r) << r.error();
    auto payload = parse_json(*f.value("SELECT payload FROM orders WHERE id = 'o-9'")).value();
    // This payload is much shorter than the queued one: id, number, items and total, with the
    // items completed in the same way.
    EXPECT_EQ(payload.dump(),
              R"({"id":"o-9","order_number":"N-9","items":[{"product_id":"p1",)"
              R"("quantity":2,"notes":null,"modifications":[],"product_name":null,)"
              R"("unit_price":null,"line_total":null,"pizza_ingredients":null,)"
              R"("customized_inventory_items":null,"removed_inventory_items":null}],)"
              R"("total":12.5})");
}

// The order row and its queue item must be written in one transaction, because an order without a
// queue item would not be passed on.
TEST(Orders, AFailedQueueInsertLeavesNoOrder) {
    StoreFixture f;
    // The trigger makes every insert into the queue fail while other tables still work. Its
    // message must appear behind the host's own prefix.
    f.exec(
        "CREATE TRIGGER closed BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue "
        "closed'); END");
    auto r = f.call("create_order_local_first", {{"order", order_json("o-1")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Queue insert failed: queue closed");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM orders"), 0);

    // Put in by hand, since creating an order through the command cannot succeed while the trigger
    // stands.
    f.exec(
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) VALUES "
        "('o-2', 'N', '[]', 0, 'a', 'a')");
    auto u = f.call("update_order_status", {{"orderId", "o-2"}, {"status", "ready"}});
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "Queue insert failed: queue closed");
    // The row took its default status `pending` on insert, so `ready` here would mean that the
    // update outlived the failed queue insert.
    EXPECT_EQ(f.value("SELECT status FROM orders WHERE id = 'o-2'"), "pending");
}

TEST(Orders, ConcurrentCreatorsGetDistinctNumbersAndOneQueueItemEach) {
    StoreFixture f;
    // Eight threads with ten orders each make 80 creates that compete for the one number ending in
    // ABCDEF. One gets it and the others need counters.
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    std::vector<std::string> errors;
    std::mutex m;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every id starts with the same six characters, so every order's first
                // candidate number is the same one.
                auto id = "abcdef-" + std::to_string(t) + "-" + std::to_string(i);
                auto r = f.call("create_order_local_first", {{"order", order_json(id)}});
                if (!r) {
                    // Failures are gathered under the lock and checked after the threads have
                    // ended, as the vector is shared between them.
                    std::lock_guard lock(m);
                    errors.push_back(r.error());
                }
            }
        });
    // All threads have to finish before the errors are read and the rows counted.
    for (auto& t : threads) t.join();
    // The streamed message is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM orders"), kThreads * kEach);
    EXPECT_EQ(f.count("SELECT COUNT(DISTINCT order_number) FROM orders"), kThreads * kEach);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), kThreads * kEach);
    // Counts per order, because a total of 80 would also come out if one order had two queue items
    // and another had none.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM orders o WHERE (SELECT COUNT(*) FROM sync_queue q "
                      "WHERE q.entity_id = o.id AND q.action = 'create') = 1"),
              kThreads * kEach);
}

TEST(OrderStatus, LenientReading) {
    using store::OrderStatus;
    // Letter case is ignored, but the word must otherwise match whole: `canceled` with one l and `
    // ready` with a leading space both fall back to Pending. Unknown text gives no error.
    const std::pair<const char*, OrderStatus> cases[] = {
        {"READY", OrderStatus::Ready},      {"Ready", OrderStatus::Ready},
        {"ready", OrderStatus::Ready},      {"PrEpArInG", OrderStatus::Preparing},
        {"served", OrderStatus::Served},    {"CANCELLED", OrderStatus::Cancelled},
        {"done", OrderStatus::Pending},     {"", OrderStatus::Pending},
        {"canceled", OrderStatus::Pending}, {" ready", OrderStatus::Pending},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(store::parse_order_status(text), expected) << '"' << text << '"';
    // Stored words are compared exactly.
    EXPECT_EQ(store::order_status_from_word("Served"), OrderStatus::Pending);
    EXPECT_EQ(store::order_status_from_word("served"), OrderStatus::Served);
}

// The rows are inserted as January, March, February and must come back as March, February,
// January, by creation time and not by insertion.
TEST(Orders, ListedNewestFirstAndStatusUpdatesAreQueued) {
    StoreFixture f;
    EXPECT_EQ(f.call("get_orders")->dump(), "[]");
    f.exec("ALTER TABLE orders ADD COLUMN payment_status TEXT");
    f.exec(
        "INSERT INTO orders (id, order_number, items, total, status, created_at, updated_at, "
        "payment_status) VALUES "
        "('old', 'N1', '[]', 1, 'Served', '2024-01-01T00:00:00+00:00', 'u', NULL),"
        "('new', 'N2', '[{\"product_id\":\"p\",\"quantity\":1}]', 2, 'ready', "
        "'2024-03-01T00:00:00+00:00', 'u', NULL),"
        "('mid', 'N3', '[]', 3, 'cancelled', '2024-02-01T00:00:00+00:00', 'u', 'paid')");
    // An argument the command does not know is ignored.
    auto listed = f.call("get_orders", {{"unknown", true}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0]["id"], "new");
    EXPECT_EQ((*listed)[0]["status"], "Ready");
    // The stored item has no `modifications` key, and reading fills in an empty list.
    EXPECT_EQ((*listed)[0]["items"][0]["modifications"], Json::array());
    EXPECT_EQ((*listed)[1]["id"], "mid");
    EXPECT_EQ((*listed)[1]["payment_status"], "paid");
    EXPECT_EQ((*listed)[2]["status"], "Pending");  // "Served" is not a stored word

    ASSERT_TRUE(f.call("update_order_status", {{"orderId", "old"}, {"status", "Ready"}}));
    EXPECT_EQ(f.value("SELECT status FROM orders WHERE id = 'old'"), "ready");
    // The queue payload is a JSON string with the capitalised word, quotes included, while the row
    // holds plain `ready`.
    EXPECT_EQ(f.value("SELECT entity_id || '|' || action || '|' || payload || '|' || priority "
                      "FROM sync_queue"),
              "old|update|\"Ready\"|0");
    // An unknown id is not an error; its update item is still queued.
    EXPECT_TRUE(f.call("update_order_status", {{"orderId", "nope"}, {"status", "x"}}));
    // The requested status `x` is not a known word, so it is read and queued as Pending.
    EXPECT_EQ(f.value("SELECT payload FROM sync_queue WHERE entity_id = 'nope'"), "\"Pending\"");
}

// Order a is readable and b is not, yet the caller gets an error and no partial list, so an order
// cannot go missing unnoticed.
TEST(Orders, OneUnreadableItemListFailsTheWholeListing) {
    StoreFixture f;
    f.exec(
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) VALUES "
        "('a', 'N1', '[]', 1, '1', 'u'), ('b', 'N2', '[{\"quantity\":1}]', 1, '2', 'u')");
    auto listed = f.call("get_orders");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Failed to parse order items: missing field `product_id`");

    f.exec("UPDATE orders SET items = 'not json' WHERE id = 'b'");
    listed = f.call("get_orders");
    ASSERT_FALSE(listed);
    // For text that is not JSON the rest of the message is the parser's own wording, so just the
    // prefix is compared.
    EXPECT_TRUE(listed.error().starts_with("Failed to parse order items: ")) << listed.error();
}

TEST(Orders, ArgumentErrors) {
    StoreFixture f;
    // An absent argument is reported under its camel-case name, the one callers use.
    EXPECT_EQ(f.call("update_order_status", {{"status", "Ready"}}).error(),
              "invalid args `orderId` for command `update_order_status`: command "
              "update_order_status missing required key orderId");
    // A field missing deep inside an item is reported against the whole `order` argument, and the
    // order is refused before anything is stored.
    Json no_qty = order_json("x");
    no_qty["items"][0].erase("quantity");
    EXPECT_EQ(f.call("create_order_local_first", {{"order", no_qty}}).error(),
              "invalid args `order` for command `create_order_local_first`: missing field "
              "`quantity`");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM orders"), 0);
}

TEST(Orders, KitchenOrdersAreTheOpenOnesOfTheCache) {
    StoreFixture f;
    EXPECT_EQ(f.call("get_kitchen_orders")->dump(), "[]");

    // The function takes the cached orders as its argument, so the test can hand it a map of its
    // own without touching the store.
    std::unordered_map<std::string, store::Order> cache;
    for (auto status : {store::OrderStatus::Pending, store::OrderStatus::Preparing,
                        store::OrderStatus::Ready, store::OrderStatus::Served}) {
        store::Order o;
        // Using the status word as the id lets the returned ids show which statuses passed.
        o.id = std::string(store::order_status_word(status));
        o.status = status;
        cache.emplace(o.id, o);
    }
    auto open = store::get_kitchen_orders(cache);
    // An unordered map has no fixed order, so the ids are compared as a set. Pending and preparing
    // count as open; ready and served do not.
    std::set<std::string> ids;
    for (const auto& o : open) ids.insert(o["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"pending", "preparing"}));
}

// `modifications` is a list when it is there; null is no list.
TEST(CreateOrder, ItemModificationsMayBeAbsentButNotNull) {
    StoreFixture f;
    Json item = {{"product_id", "p"}, {"quantity", 1}};
    Json order = {{"id", "o-1"}, {"items", {item}}, {"total", 1}, {"status", "pending"}};
    ASSERT_TRUE(f.call("create_order_local_first", {{"order", order}}));
    order["id"] = "o-2";
    // Adds the key with an explicit null, which is the one difference in the item from the order
    // accepted above.
    order["items"][0]["modifications"] = nullptr;
    auto refused = f.call("create_order_local_first", {{"order", order}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `order` for command `create_order_local_first`: invalid type: null, "
              "expected a sequence");
    // Only o-1 is stored, as the refused o-2 left no row.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM orders"), 1);
}
