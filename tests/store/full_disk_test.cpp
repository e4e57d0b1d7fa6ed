// The store on a filesystem with no room left: a checkpoint that cannot grow the database file
// fails and leaves every order readable from the log; order creation answers the database's own
// error text, leaves no order without its queue item (nor an item without its order), and both
// work again once there is room.

#include <gtest/gtest.h>

#include "store/orders.hpp"
#include "store/store_fixture.hpp"
#include "support/small_mount.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

store::Order big_order(int n) {
    Json o = {
        {"id", "full-" + std::to_string(n)},
        {"items",
         Json::array({{{"product_id", "p1"}, {"quantity", 1}, {"notes", std::string(6000, 'n')}}})},
        {"total", 10.0},
        {"status", "Pending"}};
    return store::Order::from_json(o).value();
}

void expect_consistent(store::Database& db) {
    EXPECT_EQ(sql_value(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql_count(db,
                        "SELECT COUNT(*) FROM orders o WHERE (SELECT COUNT(*) FROM "
                        "sync_queue q WHERE q.entity_id = o.id AND q.action = 'create') != 1"),
              0);
    EXPECT_EQ(sql_count(db,
                        "SELECT COUNT(*) FROM sync_queue q WHERE NOT EXISTS (SELECT 1 FROM "
                        "orders o WHERE o.id = q.entity_id)"),
              0);
}

}  // namespace

TEST(FullDisk, CheckpointAndOrderCreationFailWholeAndRecoverWhenThereIsRoom) {
    TempDir tmp;
    SmallMount disk(tmp / "data", 2 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    store::PoolOptions options;
    options.wal_autocheckpoint = 0;  // the orders stay in the log until the checkpoint below
    auto db = open_store(tmp / "data", options);
    const auto log = db->file().string() + "-wal";
    int answered = 0;
    for (; answered < 5; ++answered) {
        auto created = store::insert_order_local(*db, big_order(answered));
        ASSERT_TRUE(created) << created.error();
    }
    auto filler = disk.fill();

    // The checkpoint has to grow the database file to take the log's pages.
    auto checkpoint = db->checkpoint();
    ASSERT_FALSE(checkpoint);
    EXPECT_EQ(checkpoint.error(), "database or disk is full");
    EXPECT_EQ(sql_count(*db, "SELECT COUNT(*) FROM orders"), answered);
    expect_consistent(*db);

    std::optional<std::string> error;
    for (int n = answered; n < 200 && !error; ++n) {
        auto created = store::insert_order_local(*db, big_order(n));
        if (created)
            ++answered;
        else
            error = created.error();
    }
    ASSERT_TRUE(error.has_value()) << "the disk never filled up";
    EXPECT_TRUE(error->starts_with("DB insert failed: ") ||
                error->starts_with("Queue insert failed: "))
        << *error;
    EXPECT_NE(error->find("database or disk is full"), std::string::npos) << *error;
    EXPECT_EQ(sql_count(*db, "SELECT COUNT(*) FROM orders"), answered);
    EXPECT_EQ(sql_count(*db, "SELECT COUNT(*) FROM orders WHERE id = 'full-" +
                                 std::to_string(answered) + "'"),
              0);
    expect_consistent(*db);

    // Room again: the next order goes in, the log empties into the file, and a fresh open finds
    // the same whole store.
    std::filesystem::remove(filler);
    ASSERT_TRUE(store::insert_order_local(*db, big_order(1000)));
    ASSERT_TRUE(db->checkpoint());
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    db.reset();
    auto reopened = open_store(tmp / "data");
    EXPECT_EQ(sql_count(*reopened, "SELECT COUNT(*) FROM orders"), answered + 1);
    expect_consistent(*reopened);
}
