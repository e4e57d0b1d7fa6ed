/*
 * Opens the local store on real SQLite files in temporary folders and checks the schema, the
 * upgrade of older files and the connection pool. The schema tests start from nothing or first
 * build an old file with plain SQLite calls, then open it through the store and inspect the result
 * with SQL or through the commands. The pool tests borrow reader and writer connections, in places
 * from several threads, and check limits, timeouts, what readers see during a write and how large
 * the log grows. A borrowed connection goes back when its handle is destroyed, so scopes and the
 * order of declarations matter.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "store/day_report.hpp"
#include "store/orders.hpp"
#include "store/store_fixture.hpp"
#include "sync/queue.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// Builds a database file the way an earlier version of the program left it.
void write_legacy_db(const std::filesystem::path& file, const std::vector<std::string>& sql) {
    // SQLite creates a missing database file but not the folder it lies in.
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure here ends the helper rather than the calling test.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const auto& statement : sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << statement << ": " << (err ? err : "");
    }
    // The file must be closed before the store opens it, so that the store is alone in changing
    // the schema.
    sqlite3_close(db);
}

// Keeps the table's own column order, which the callers rely on when they look at the first and
// last name.
std::vector<std::string> column_names(store::Database& db, const std::string& table) {
    auto conn = db.acquire_reader();
    return (*conn)->column_names(table).value();
}

// Lists the schema objects of one type, "table" or "index". Names starting with sqlite_ are left
// out because SQLite makes those itself, such as the automatic index behind a text primary key.
// The statement is declared after the connection and so is destroyed before the connection goes
// back to the pool.
std::set<std::string> names_of(store::Database& db, const std::string& type) {
    auto conn = db.acquire_reader();
    auto stmt = (*conn)->prepare(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT "
        "LIKE 'sqlite_%'");
    stmt->bind(1, type);
    std::set<std::string> out;
    while (*stmt->step()) out.insert(*stmt->text(0));
    return out;
}

}  // namespace

TEST(Schema, FreshStartCreatesFolderTablesAndIndexes) {
    TempDir tmp;
    auto dir = tmp / "roaming" / "com.quorvane.pos";
    auto db = open_store(dir);
    EXPECT_TRUE(std::filesystem::exists(dir / "quorvane.local.sqlite"));
    EXPECT_EQ(db->connection_text(), "sqlite://" + (dir / "quorvane.local.sqlite").string());

    // The sets are compared whole, so a table or index added to the schema has to be added here as
    // well.
    EXPECT_EQ(names_of(*db, "table"),
              (std::set<std::string>{"products", "staff", "tables", "orders", "order_lines",
                                     "reservations", "sync_queue", "print_jobs", "kitchen_setup",
                                     "order_service", "payments", "order_adjustments", "cash_days",
                                     "catalogue_meta", "order_changes"}));
    // idx_orders_order_number is not among these: a fresh store does without it, while an upgraded
    // orders table can have it.
    EXPECT_EQ(names_of(*db, "index"),
              (std::set<std::string>{
                  "idx_payments_order", "idx_payments_created", "idx_payments_refund_of",
                  "idx_adjustments_order", "idx_adjustments_created", "idx_orders_status",
                  "idx_orders_created_at", "idx_orders_server_order_id", "idx_print_jobs_status",
                  "idx_reservations_date", "idx_reservations_table", "idx_sync_queue_priority",
                  "idx_sync_queue_next_attempt", "idx_sync_queue_entity", "idx_sync_queue_order",
                  "idx_order_service_day"}));
    auto orders = column_names(*db, "orders");
    ASSERT_EQ(orders.size(), 15u);
    EXPECT_EQ(orders.front(), "id");
    EXPECT_EQ(orders.back(), "server_order_id");
    EXPECT_EQ(column_names(*db, "sync_queue").size(), 12u);
    EXPECT_EQ(column_names(*db, "reservations").size(), 14u);

    // Connection settings.
    EXPECT_EQ(sql_value(*db, "PRAGMA foreign_keys"), "1");
    // The journal mode is kept in the database file, whereas foreign_keys has to be switched on
    // again for each connection.
    EXPECT_EQ(sql_value(*db, "PRAGMA journal_mode"), "wal");
}

// Compares the schema text and also SQLite's schema_version, a counter that goes up with each
// schema change. An index dropped and created again with the same text would pass the first
// comparison but fail the second.
TEST(Schema, SecondStartChangesNothing) {
    TempDir tmp;
    std::string before_sql, version_before;
    {
        // The inner scope closes the first store, so the second one really starts from the file.
        auto db = open_store(tmp.path());
        before_sql = *sql_value(*db, "SELECT group_concat(sql, ';') FROM sqlite_master");
        version_before = *sql_value(*db, "PRAGMA schema_version");
    }
    auto db = open_store(tmp.path());
    EXPECT_EQ(*sql_value(*db, "SELECT group_concat(sql, ';') FROM sqlite_master"), before_sql);
    EXPECT_EQ(*sql_value(*db, "PRAGMA schema_version"), version_before);
}

// The order number is made from the first six characters of the id: 3f2a9c1e-aaaa becomes
// ORD-3f2a9c. The upgrade has to succeed even where two ids give the same number, and then both
// rows keep it.
TEST(Schema, OldOrdersTableGetsNumbersAndMissingColumns) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::vector<std::string> numbers;
        bool unique_index;
    };
    const Case cases[] = {
        {"distinct prefixes",
         {"3f2a9c1e-aaaa", "77aa00ff-bbbb"},
         {"ORD-3f2a9c", "ORD-77aa00"},
         true},
        // Two ids sharing six characters: the unique index fails and is skipped.
        {"shared prefix", {"abcdef01-1111", "abcdef99-2222"}, {"ORD-abcdef", "ORD-abcdef"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::vector<std::string> sql = {
            "CREATE TABLE orders (id TEXT PRIMARY KEY, items TEXT NOT NULL, total REAL NOT NULL, "
            "status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL, updated_at TEXT NOT "
            "NULL)"};
        // The index also gives each row a day of its own: 2024-01-01 for the first, 2024-01-02 for
        // the second.
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            sql.push_back("INSERT INTO orders VALUES ('" + c.ids[i] +
                          "', '[]', 1.5, 'pending', '2024-01-0" + std::to_string(i + 1) +
                          "T00:00:00+00:00', 'x')");
        write_legacy_db(tmp / "quorvane.local.sqlite", sql);

        auto db = open_store(tmp.path());
        auto columns = column_names(*db, "orders");
        for (const char* col :
             {"order_number", "table_number", "customer_name", "customer_phone", "customer_address",
              "staff_member", "source", "synced_at", "server_order_id"})
            EXPECT_NE(std::find(columns.begin(), columns.end(), col), columns.end()) << col;
        // SQLite appends added columns at the end, so this pins which one is added last. It is the
        // last column in a fresh store too.
        EXPECT_EQ(columns.back(), "server_order_id");
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(
                sql_value(*db, "SELECT order_number FROM orders WHERE id = '" + c.ids[i] + "'"),
                c.numbers[i]);
        // count() on a set is 0 or 1, which here says whether the unique index exists.
        EXPECT_EQ(names_of(*db, "index").count("idx_orders_order_number"),
                  c.unique_index ? 1u : 0u);
    }
}

TEST(Schema, OldOrdersWithoutTimestampsKeepTheirRowsAndGetTheMigrationTime) {
    TempDir tmp;
    write_legacy_db(tmp / "quorvane.local.sqlite",
                    {"CREATE TABLE orders (id TEXT PRIMARY KEY, items TEXT NOT NULL, total REAL "
                     "NOT NULL, status TEXT NOT NULL)",
                     "INSERT INTO orders VALUES ('o1', '[]', 1, 'pending')",
                     "INSERT INTO orders VALUES ('o2', '[]', 2, 'served')"});
    // The lower bound comes from SQLite's own clock through a throwaway store, so it has the same
    // text form as the migrated values and can be compared with them as text. It has to be read
    // before the old file is opened, or the migration could come out earlier than the bound.
    auto before = sql_value(*open_store(tmp / "probe"), "SELECT datetime('now')").value();
    auto db = store::open_local_store(tmp.path());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(sql_count(**db, "SELECT COUNT(*) FROM orders"), 2);
    // Each column is filled by its own statement, so the two may fall in different seconds.
    EXPECT_EQ(
        sql_count(**db, "SELECT COUNT(*) FROM orders WHERE created_at >= '" + before +
                            "' AND updated_at >= created_at AND created_at LIKE "
                            "'____-__-__ __:__:__' AND updated_at LIKE '____-__-__ __:__:__'"),
        2);
    EXPECT_EQ(names_of(**db, "index").count("idx_orders_created_at"), 1u);
    // The till works on it: both old orders are listed with the new one.
    StoreFixture f;
    // The fixture's own store is replaced by the migrated one, in the fixture and in its managed
    // state, before the first command is called.
    f.db = *db;
    f.states.manage(f.db);
    ASSERT_TRUE(f.call(
        "create_order_local_first",
        {{"order", {{"id", "o3"}, {"items", Json::array()}, {"total", 3}, {"status", "x"}}}}));
    auto listing = f.call("get_orders");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->size(), 3u);
}

// The old payload column is NOT NULL and has no default, so an insert that knew just today's
// columns would be rejected.
TEST(Schema, OldReservationsWithAPayloadColumnTakeNewReservations) {
    TempDir tmp;
    write_legacy_db(tmp / "quorvane.local.sqlite",
                    {"CREATE TABLE reservations (id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
                     "status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"});
    StoreFixture f;
    f.db = open_store(tmp.path());
    f.states.manage(f.db);
    auto id = f.call("create_reservation_local_first",
                     {{"reservation",
                       {{"id", "ignored"},
                        {"restaurant_id", "r"},
                        {"table_number", 4},
                        {"party_size", 2},
                        {"reservation_date", "2026-12-24"},
                        {"reservation_time", "19:00"},
                        {"reservation_end_time", "21:00"},
                        {"customer", {{"name", "Ayşe"}, {"phone", "1"}}},
                        {"status", "pending"},
                        {"created_at", "t"},
                        {"updated_at", "t"}}}});
    ASSERT_TRUE(id) << id.error();
    // The row is looked up by the id the command returned, not by the one sent in.
    const std::string where = " WHERE id = '" + id->get<std::string>() + "'";
    // The request said "pending"; the stored row says "confirmed".
    EXPECT_EQ(f.value("SELECT status FROM reservations" + where), "confirmed");
    // The old column gets the same text that was queued for syncing. Each subject has a single
    // row, so neither query has to choose.
    EXPECT_EQ(f.value("SELECT payload FROM reservations" + where),
              f.value("SELECT payload FROM sync_queue WHERE entity_type = 'reservation'"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 1);
}

// The old rows had no entity id, so each one takes its own row id: q1 gets q1. The missing
// max_retries is filled with 3, and the table ends with the 12 columns of a fresh one.
TEST(Schema, OldSyncQueueGetsEntityIds) {
    TempDir tmp;
    write_legacy_db(
        tmp / "quorvane.local.sqlite",
        {"CREATE TABLE sync_queue (id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, "
         "action TEXT NOT NULL, payload TEXT NOT NULL, retries INTEGER NOT NULL "
         "DEFAULT 0, queued_at TEXT NOT NULL)",
         "INSERT INTO sync_queue VALUES ('q1', 'order', 'create', '{}', 0, 'a')",
         "INSERT INTO sync_queue VALUES ('q2', 'order', 'update', '\"Ready\"', 1, 'b')"});
    auto db = open_store(tmp.path());
    EXPECT_EQ(sql_count(*db, "SELECT COUNT(*) FROM sync_queue WHERE entity_id = id"), 2);
    EXPECT_EQ(sql_value(*db, "SELECT max_retries FROM sync_queue WHERE id = 'q2'"), "3");
    EXPECT_EQ(column_names(*db, "sync_queue").size(), 12u);
}

TEST(Schema, RollbackJournalStoreIsConvertedToTheLogOnItsFirstStartWithEveryCommittedRow) {
    TempDir tmp;
    const auto file = tmp / "old" / store::kDatabaseFileName;
    const auto crashed = tmp / "crashed" / store::kDatabaseFileName;
    // The returned store is dropped at the end of the statement, which closes it. SQLite can leave
    // write-ahead mode only while no other connection has the file open.
    open_store(tmp / "old");  // today's schema, then kept as earlier versions kept it
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    auto exec = [&](const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    };
    exec("PRAGMA journal_mode = DELETE");
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) "
        "SELECT 'o-' || i, 'N-' || i, '[]', i, '2025-01-01T00:00:00+00:00', 'u' FROM n");
    // One queue row for each order, so 400 of both must survive.
    exec(
        "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, queued_at) "
        "SELECT 'q-' || id, id, 'order', 'create', '{}', created_at FROM orders");
    // A crash in the middle of a large change: the file already holds some of the new pages,
    // the journal the old ones.
    exec("PRAGMA cache_size = 4");
    exec("BEGIN");
    exec(
        "UPDATE orders SET total = 0, items = '[{\"product_id\":\"p\",\"quantity\":1,"
        "\"notes\":\"" +
        std::string(300, 'n') + "\"}]'");
    std::filesystem::create_directories(crashed.parent_path());
    // Copied while the transaction is still open, which is the state a crash would leave. Both
    // files keep matching names because SQLite finds the journal by adding "-journal" to the
    // database name; without it the half-written pages would be taken as they are.
    for (const char* suffix : {"", "-journal"})
        std::filesystem::copy_file(file.string() + suffix, crashed.string() + suffix);
    ASSERT_GT(std::filesystem::file_size(crashed.string() + "-journal"), 0u);
    // Ends the change in the original file alone; the copies keep the unfinished state.
    exec("ROLLBACK");
    sqlite3_close(db);

    auto store = open_store(crashed.parent_path());
    EXPECT_EQ(sql_value(*store, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sql_value(*store, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(std::filesystem::exists(crashed.string() + "-journal"));
    // The interrupted update set total to 0 and filled items, while the inserted totals run from 1
    // to 400. A row that matches both conditions therefore has its old values, and 400 matches
    // mean none kept the new ones.
    EXPECT_EQ(sql_count(*store, "SELECT COUNT(*) FROM orders WHERE items = '[]' AND total > 0"),
              400);
    EXPECT_EQ(sql_count(*store, "SELECT COUNT(*) FROM sync_queue"), 400);
    EXPECT_EQ(sql_count(*store, "SELECT COUNT(*) FROM order_lines"), 0);
    ASSERT_TRUE(store::insert_order_local(
        *store,
        store::Order::from_json(
            {{"id", "after"}, {"items", Json::array()}, {"total", 1.0}, {"status", "Pending"}})
            .value()));
    // Closes the store so that the count is read after another full start: 400 old orders and the
    // new one.
    store.reset();
    EXPECT_EQ(sql_count(*open_store(crashed.parent_path()), "SELECT COUNT(*) FROM orders"), 401);
}

// A regular file stands where a parent folder is needed, so the folder cannot be made. That
// failure goes to stderr and does not stop the call; the error the caller gets is the later one
// from opening the database.
TEST(Schema, UncreatableFolderIsReportedThenOpeningFails) {
    TempDir tmp;
    write_file(tmp / "blocker", "a file where the folder should be");
    testing::internal::CaptureStderr();
    auto db = store::open_local_store(tmp / "blocker" / "com.quorvane.pos");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Failed to create app data dir: ")) << err;
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().starts_with("failed to open local sqlite db: ")) << db.error();
}

TEST(Pool, EachRoleWaitsForAFreeConnectionOfItsOwnAndTimesOut) {
    TempDir tmp;
    store::PoolOptions options;
    options.max_connections = 3;  // the writer and two readers
    // Short, so that the two expected timeouts cost little, yet well above the 20 ms after which
    // the waiter below is served.
    options.acquire_timeout = std::chrono::milliseconds(200);
    auto db = open_store(tmp.path(), options);

    auto a = db->acquire_reader();
    auto b = db->acquire_reader();
    ASSERT_TRUE(a && b);
    auto c = db->acquire_reader();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "pool timed out while waiting for an open connection");
    // Busy readers leave the writer free, and a busy writer the readers.
    auto w = db->acquire_writer();
    ASSERT_TRUE(w);
    EXPECT_EQ(db->open_connections(), 3u);
    auto w2 = db->acquire_writer();
    ASSERT_FALSE(w2);
    EXPECT_EQ(w2.error(), "pool timed out while waiting for an open connection");
    // Readers are refused by SQLite itself, so a write sent through the wrong role fails instead
    // of competing with the writer.
    auto refused = (*a)->execute("CREATE TABLE written_by_a_reader (x)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "attempt to write a readonly database");

    // A waiter is handed the connection that comes back.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto d = db->acquire_reader();
        got = d.has_value();
    });
    // Gives the thread time to start waiting. Should it start later, it finds the connection
    // already free and the test still holds. The block below takes over the handle and returns the
    // connection when it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto released = std::move(*a); }
    waiter.join();
    EXPECT_TRUE(got);
    // Still three: the waiter got the returned connection and no further one was opened.
    EXPECT_EQ(db->open_connections(), 3u);
}

// Twelve threads compete for the default pool. The counters go up after a connection is acquired
// and down before its handle is destroyed at the end of the round, so they cannot show more in use
// than are really lent.
TEST(Pool, NeverOpensMoreThanFiveConnectionsNorLendsTheWriterTwice) {
    TempDir tmp;
    auto db = open_store(tmp.path());
    std::atomic<int> in_use{0}, peak{0}, writing{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // About a third of the rounds want the writer: thread 0 in rounds 0, 3, 6, thread
                // 1 in rounds 2, 5, 8.
                const bool writer = (t + i) % 3 == 0;
                auto conn = writer ? db->acquire_writer() : db->acquire_reader();
                if (!conn) {
                    ++failures;
                    continue;
                }
                int now = ++in_use;
                int seen = peak.load();
                // Raises the peak without a lock. A failed exchange loads the current peak into
                // seen, so the loop ends once this thread's value is stored or another thread has
                // stored one at least as high.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                // A count above 1 means two threads hold the writer at the same moment.
                if (writer && ++writing > 1) ++failures;
                // WHERE 0 matches no row, so the statement uses the writer without changing data.
                auto done = writer ? (*conn)->execute("UPDATE orders SET total = 1 WHERE 0")
                                   : (*conn)->execute("SELECT COUNT(*) FROM orders");
                if (!done) ++failures;
                if (writer) --writing;
                --in_use;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(peak, 5);
    EXPECT_LE(db->open_connections(), 5u);
}

TEST(Pool, ReadersListTheLastCommitWhileTheWriterIsMidTransaction) {
    TempDir tmp;
    store::PoolOptions options;
    options.busy_timeout = std::chrono::milliseconds(0);  // a reader that had to wait fails
    auto db = open_store(tmp.path(), options);
    auto order = [](const std::string& id) {
        return store::Order::from_json({{"id", id},
                                        {"items", Json::array({{{"product_id", "p"},
                                                                {"quantity", 2},
                                                                {"product_name", "Tea"},
                                                                {"unit_price", 1.5}}})},
                                        {"total", 3.0},
                                        {"status", "Pending"}})
            .value();
    };
    ASSERT_TRUE(store::insert_order_local(*db, order("committed")));
    // SQLite keeps the write-ahead log beside the database, under the same name with "-wal" added.
    const auto wal = db->file().string() + "-wal";
    const auto wal_before = std::filesystem::file_size(wal);

    auto writer = db->acquire_writer().value();
    ASSERT_TRUE(writer->execute("PRAGMA cache_size = 4"));
    // Takes the write lock at once instead of at the first change, and holds it until the commit
    // below.
    auto tx = store::Transaction::begin_immediate(*writer).value();
    // More than the writer's cache holds: its pages reach the log before the commit. With the
    // rollback journal that write would need the file to itself and every reader would wait.
    ASSERT_TRUE(writer->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO orders (id, order_number, items, total, created_at, updated_at) "
        "SELECT 'w-' || i, 'W-' || i, '[]', 1, strftime('%Y-%m-%dT%H:%M:%S+00:00'), 'u' FROM n"));
    // Gives the 300 bulk orders a queue row each, as the first order already has one, so orders
    // and queue can be checked against the same number.
    ASSERT_TRUE(writer->execute(
        "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, queued_at) "
        "SELECT 'q-' || id, id, 'order', 'create', '{}', created_at FROM orders "
        "WHERE id LIKE 'w-%'"));
    // Proves that uncommitted pages are in the log while the listings run. Otherwise they would be
    // reading beside an idle log.
    ASSERT_GT(std::filesystem::file_size(wal), wal_before);

    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Runs the read paths and expects them to agree on one number of orders: the list, its
    // ready-made text, the sync queue and the day report. It is called with 1 before the commit
    // and 301 after it.
    auto listed = [&](std::size_t orders) {
        auto all = store::get_orders(*db);
        ASSERT_TRUE(all) << all.error();
        EXPECT_EQ(all->size(), orders);
        auto text = store::get_orders_text(*db);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, dump_json(*all));
        auto due = sync::list_pending_sync_items(*db, 500);
        ASSERT_TRUE(due) << due.error();
        // 500 are asked for but at most 200 come back, so 301 queued items give 200, while the
        // status below still counts 301.
        EXPECT_EQ(due->size(), std::min<std::size_t>(orders, 200));
        auto status = sync::get_sync_queue_status(*db);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["total"], orders);
        // One hour either side of now, in milliseconds, takes in the orders created during the
        // test.
        auto report = store::get_day_report(*db, now_ms - 3'600'000, now_ms + 3'600'000);
        ASSERT_TRUE(report) << report.error();
        std::int64_t reported = 0;
        for (const auto& slice : (*report)["slices"])
            reported += slice["count"].get<std::int64_t>();
        EXPECT_EQ(reported, static_cast<std::int64_t>(orders));
    };
    {
        SCOPED_TRACE("during the write");
        listed(1);
    }
    ASSERT_TRUE(tx.commit());
    SCOPED_TRACE("after the commit");
    listed(301);
}

TEST(Pool, LogStaysWithinItsBoundWhileListingsFollowOneAnother) {
    TempDir tmp;
    store::PoolOptions options;
    // Small limits, in pages, so that 200 orders reach them many times over.
    options.wal_autocheckpoint = 16;
    options.wal_restart_pages = 64;
    auto db = open_store(tmp.path(), options);
    const auto log = db->file().string() + "-wal";
    std::atomic<bool> stop = false;
    std::atomic<int> listings = 0;
    // Lists without a pause, so that checkpoints meet a reader. SQLite cannot start the log again
    // from its beginning while a reader still uses it, which is how a log can keep growing.
    std::thread reader([&] {
        while (!stop)
            if (store::get_orders_text(*db)) ++listings;
    });
    std::uintmax_t largest = 0;
    for (int i = 0; i < 200; ++i) {
        auto created = store::insert_order_local(
            *db, store::Order::from_json(
                     {{"id", "b-" + std::to_string(i)},
                      {"items", Json::array({{{"product_id", "p"}, {"quantity", 1}}})},
                      {"total", 1.0},
                      {"status", "Pending"}})
                     .value());
        ASSERT_TRUE(created) << created.error();
        // Measured after each insert, since the peak is what matters and not the size at the end.
        largest = std::max(largest, std::filesystem::file_size(log));
    }
    // Must come before the join, because the reader loops until it sees the flag.
    stop = true;
    reader.join();
    // Without a finished listing the bound would have been tested with no reader at work.
    EXPECT_GT(listings, 0);
    // The bound, plus the commit that reached it (an order writes about a dozen pages).
    const std::uintmax_t page = 4096 + 24;
    // The log has a 32-byte header, and each page in it carries 24 bytes of its own. The limit is
    // 64 pages plus 32 to spare: 32 + 96 * 4120 = 395,552 bytes. At a dozen pages an order, 200
    // orders would need about 9.9 million bytes if the log never started over.
    EXPECT_LE(largest, 32 + (64 + 32) * page);
    EXPECT_EQ(sql_count(*db, "SELECT COUNT(*) FROM orders"), 200);
}
