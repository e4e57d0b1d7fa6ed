#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// Builds a database file the way an earlier version of the program left it.
void write_legacy_db(const std::filesystem::path& file, const std::vector<std::string>& sql) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const auto& statement : sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << statement << ": " << (err ? err : "");
    }
    sqlite3_close(db);
}

std::vector<std::string> column_names(store::Database& db, const std::string& table) {
    auto conn = db.acquire();
    return (*conn)->column_names(table).value();
}

std::set<std::string> names_of(store::Database& db, const std::string& type) {
    auto conn = db.acquire();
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

    EXPECT_EQ(names_of(*db, "table"),
              (std::set<std::string>{"products", "staff", "tables", "orders", "order_lines",
                                     "reservations", "sync_queue", "print_jobs"}));
    EXPECT_EQ(
        names_of(*db, "index"),
        (std::set<std::string>{
            "idx_orders_status", "idx_orders_created_at", "idx_orders_server_order_id",
            "idx_print_jobs_status", "idx_reservations_date", "idx_reservations_table",
            "idx_sync_queue_priority", "idx_sync_queue_next_attempt", "idx_sync_queue_entity"}));
    auto orders = column_names(*db, "orders");
    ASSERT_EQ(orders.size(), 15u);
    EXPECT_EQ(orders.front(), "id");
    EXPECT_EQ(orders.back(), "server_order_id");
    EXPECT_EQ(column_names(*db, "sync_queue").size(), 12u);
    EXPECT_EQ(column_names(*db, "reservations").size(), 14u);

    // Connection settings.
    EXPECT_EQ(sql_value(*db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(sql_value(*db, "PRAGMA journal_mode"), "delete");
}

TEST(Schema, SecondStartChangesNothing) {
    TempDir tmp;
    std::string before_sql, version_before;
    {
        auto db = open_store(tmp.path());
        before_sql = *sql_value(*db, "SELECT group_concat(sql, ';') FROM sqlite_master");
        version_before = *sql_value(*db, "PRAGMA schema_version");
    }
    auto db = open_store(tmp.path());
    EXPECT_EQ(*sql_value(*db, "SELECT group_concat(sql, ';') FROM sqlite_master"), before_sql);
    EXPECT_EQ(*sql_value(*db, "PRAGMA schema_version"), version_before);
}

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
        EXPECT_EQ(columns.back(), "server_order_id");
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(
                sql_value(*db, "SELECT order_number FROM orders WHERE id = '" + c.ids[i] + "'"),
                c.numbers[i]);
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
    auto before = sql_value(*open_store(tmp / "probe"), "SELECT datetime('now')").value();
    auto db = store::open_local_store(tmp.path());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(sql_count(**db, "SELECT COUNT(*) FROM orders"), 2);
    // Each column is filled by its own statement, so the two may fall in different seconds.
    EXPECT_EQ(sql_count(**db, "SELECT COUNT(*) FROM orders WHERE created_at >= '" + before +
                                  "' AND updated_at >= created_at AND created_at LIKE "
                                  "'____-__-__ __:__:__' AND updated_at LIKE '____-__-__ __:__:__'"),
              2);
    EXPECT_EQ(names_of(**db, "index").count("idx_orders_created_at"), 1u);
    // The till works on it: both old orders are listed with the new one.
    StoreFixture f;
    f.db = *db;
    f.states.manage(f.db);
    ASSERT_TRUE(f.call("create_order_local_first",
                       {{"order",
                         {{"id", "o3"}, {"items", Json::array()}, {"total", 3}, {"status", "x"}}}}));
    auto listing = f.call("get_orders");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->size(), 3u);
}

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
    const std::string where = " WHERE id = '" + id->get<std::string>() + "'";
    EXPECT_EQ(f.value("SELECT status FROM reservations" + where), "confirmed");
    EXPECT_EQ(f.value("SELECT payload FROM reservations" + where),
              f.value("SELECT payload FROM sync_queue WHERE entity_type = 'reservation'"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 1);
}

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

TEST(Pool, WaitsForAFreeConnectionAndTimesOut) {
    TempDir tmp;
    store::PoolOptions options;
    options.max_connections = 2;
    options.acquire_timeout = std::chrono::milliseconds(200);
    auto db = open_store(tmp.path(), options);

    auto a = db->acquire();
    auto b = db->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(db->open_connections(), 2u);
    auto c = db->acquire();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "pool timed out while waiting for an open connection");

    // A waiter is handed the connection that comes back.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto d = db->acquire();
        got = d.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto released = std::move(*a); }
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(db->open_connections(), 2u);
}

TEST(Pool, NeverOpensMoreThanFiveConnections) {
    TempDir tmp;
    auto db = open_store(tmp.path());
    std::atomic<int> in_use{0}, peak{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto conn = db->acquire();
                if (!conn) {
                    ++failures;
                    continue;
                }
                int now = ++in_use;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                if (!(*conn)->execute("SELECT COUNT(*) FROM orders")) ++failures;
                --in_use;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(peak, 5);
    EXPECT_LE(db->open_connections(), 5u);
}
