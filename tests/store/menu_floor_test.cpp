// The menu and floor-plan commands the station interface writes through.

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "store/tables.hpp"

using namespace qrn;
using namespace qrn::test;

// A product without an id is added under a new one, and a product with a known id replaces that
// row.
TEST(MenuCommands, SaveAddsThenReplacesAndDeleteRemoves) {
    StoreFixture f;
    auto added = f.call("save_product", {{"product",
                                          {{"name", "  Burger "},
                                           {"price", 12.5},
                                           {"category", "Mains"},
                                           {"description", "beef"}}}});
    ASSERT_TRUE(added) << added.error();
    const auto id = (*added)["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ((*added)["name"], "Burger");
    // Availability was not sent, so a new product starts out available.
    EXPECT_EQ((*added)["is_available"], true);
    EXPECT_EQ(*f.call("get_product_by_id", {{"productId", id}}), *added);

    // Same id: the row is replaced, not duplicated, and keeps its creation time.
    auto created = f.value("SELECT created_at FROM products WHERE id = '" + id + "'");
    // This save leaves the description out. A save replaces the whole product rather than merging
    // fields, so the earlier `beef` must be gone afterwards and read as null.
    auto changed = f.call("save_product", {{"product",
                                            {{"id", id},
                                             {"name", "Cheeseburger"},
                                             {"price", 13},
                                             {"category", "Mains"},
                                             {"is_available", false}}}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM products"), 1);
    // The creation time was read before the second save, so a delete followed by a plain insert
    // would show up here as a changed value.
    EXPECT_EQ(f.value("SELECT created_at FROM products WHERE id = '" + id + "'"), created);
    auto stored = f.call("get_product_by_id", {{"productId", id}});
    EXPECT_EQ((*stored)["name"], "Cheeseburger");
    EXPECT_EQ((*stored)["description"], nullptr);
    EXPECT_EQ((*stored)["is_available"], false);
    // The product is now unavailable: the menu listing hides it, while the lookup by id above
    // still returns it.
    EXPECT_TRUE(f.call("get_products")->empty());

    ASSERT_TRUE(f.call("delete_product", {{"productId", id}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM products"), 0);
    // Deleting a product that is already gone is an error that names the id, not a silent success.
    auto again = f.call("delete_product", {{"productId", id}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Failed to delete product: no product with id " + id);
}

// Two layers refuse a product, and the prefix tells which. A missing or wrongly typed field fails
// while the arguments are read and starts with `invalid args`; a readable but unacceptable value
// fails in the save and starts with `Failed to save product`.
TEST(MenuCommands, BadProductsAreRefusedAndNothingIsStored) {
    StoreFixture f;
    const struct {
        Json product;
        std::string error;
    } cases[] = {
        {{{"name", " "}, {"price", 1}, {"category", "A"}}, "Failed to save product: the name is empty"},
        {{{"name", "X"}, {"price", 1}, {"category", ""}}, "Failed to save product: the category is empty"},
        {{{"name", "X"}, {"price", -0.5}, {"category", "A"}},
         "Failed to save product: the price must be a number of at least 0"},
        {{{"name", "X"}, {"category", "A"}},
         "invalid args `product` for command `save_product`: missing field `price`"},
        {{{"name", "X"}, {"price", "1"}, {"category", "A"}},
         "invalid args `product` for command `save_product`: "
         "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : cases) {
        auto saved = f.call("save_product", {{"product", c.product}});
        ASSERT_FALSE(saved) << c.product.dump();
        EXPECT_EQ(saved.error(), c.error) << c.product.dump();
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM products"), 0);
}

// The tables are saved as 12, 3, 1 but must be listed as Hall 1, Hall 3, Terrace 12: by area
// first, then by number. Neither the order of saving nor the number alone tells the whole rule.
TEST(FloorCommands, TablesAreListedByAreaAndNumberWithTheirPlace) {
    StoreFixture f;
    const Json tables[] = {
        {{"table_number", 12}, {"capacity", 4}, {"area", "Terrace"}, {"position_x", 2}, {"position_y", 1}},
        {{"table_number", 3}, {"capacity", 2}, {"area", "Hall"}},
        {{"table_number", 1}, {"capacity", 6}, {"area", "Hall"}, {"position_x", 1}},
    };
    // The id is handed out on saving, so it is taken from the reply for the expected text and the
    // later move and delete.
    std::string terrace_id;
    for (const auto& t : tables) {
        auto saved = f.call("save_table", {{"table", t}});
        ASSERT_TRUE(saved) << saved.error();
        if ((*saved)["table_number"] == 12) terrace_id = (*saved)["id"].get<std::string>();
    }
    auto listed = f.call("list_tables");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0]["table_number"], 1);
    EXPECT_EQ((*listed)[1]["table_number"], 3);
    // Comparing the dumped text fixes the order of the keys as well as their values. It also shows
    // the defaults of a new table, `Available` and no current order.
    EXPECT_EQ((*listed)[2].dump(),
              R"({"id":")" + terrace_id +
                  R"(","table_number":12,"capacity":4,"status":"Available",)"
                  R"("current_order_id":null,"area":"Terrace","position_x":2,"position_y":1})");

    // Moving a table keeps its id; a number already used by another table is refused.
    auto moved = f.call("save_table", {{"table",
                                        {{"id", terrace_id},
                                         {"table_number", 12},
                                         {"capacity", 4},
                                         {"area", "Hall"},
                                         {"position_x", 3}}}});
    ASSERT_TRUE(moved) << moved.error();
    // The two Hall tables plus the moved one make three; a move that inserted a second row would
    // have failed on its number.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM tables WHERE area = 'Hall'"), 3);
    // Without an id this is a new table, and it names no area, while number 3 belongs to the Hall.
    // Numbers are therefore unique over the whole floor, not per area.
    auto clash = f.call("save_table", {{"table", {{"table_number", 3}, {"capacity", 2}}}});
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), "Failed to save table: table number 3 is already used");
    // Both values are the largest refused ones, just below the minimum of 1. The pairs are spelled
    // out because the loop's list needs elements of one deducible type, here Json with a C string.
    for (const auto& [table, error] :
         {std::pair{Json{{"table_number", 0}, {"capacity", 2}},
                    "Failed to save table: the table number must be at least 1"},
          std::pair{Json{{"table_number", 9}, {"capacity", 0}},
                    "Failed to save table: the capacity must be at least 1"}}) {
        auto refused = f.call("save_table", {{"table", table}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), error);
    }

    ASSERT_TRUE(f.call("delete_table", {{"tableId", terrace_id}}));
    EXPECT_EQ(f.call("list_tables")->size(), 2u);
    EXPECT_FALSE(f.call("delete_table", {{"tableId", terrace_id}}));
}

// Builds a store whose `tables` table lacks `area`, `position_x` and `position_y`, then opens it
// again to see them added.
TEST(FloorCommands, AnOlderTablesTableGetsThePlanColumns) {
    TempDir dir;
    {
        // This handle goes out of scope at the end of the block, so the second open finds the old
        // table already on disk.
        auto db = open_store(dir.path());
        sql_exec(*db, "DROP TABLE tables");
        sql_exec(*db,
                 "CREATE TABLE tables (id TEXT PRIMARY KEY, table_number INTEGER UNIQUE NOT NULL, "
                 "capacity INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'Available', "
                 "current_order_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                 "synced_at TEXT)");
        // The row has to exist before the columns do, as the test is about the values old rows
        // receive. The timestamps merely satisfy NOT NULL.
        sql_exec(*db,
                 "INSERT INTO tables (id, table_number, capacity, created_at, updated_at) "
                 "VALUES ('t7', 7, 4, 'a', 'a')");
    }
    auto db = open_store(dir.path());
    auto listed = store::list_tables(*db);
    ASSERT_TRUE(listed) << listed.error();
    // A table from before the plan reads as having no area and standing at position 0, the same as
    // one saved without a place.
    EXPECT_EQ((*listed)[0]["area"], "");
    EXPECT_EQ((*listed)[0]["position_x"], 0);
}
