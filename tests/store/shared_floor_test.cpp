// One menu and floor for the restaurant: a copy heard from another station replaces ours only
// when it is newer, and whole or not at all; and lines added to an order by another till.

#include <gtest/gtest.h>

#include "store/catalogue.hpp"
#include "store/orders.hpp"
#include "store/products.hpp"
#include "store/tables.hpp"
#include "store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// Only id, name and price vary, so a case can break one rule at a time: an empty name is what
// spoils "p2" in the broken copy below.
Json product(const std::string& id, const std::string& name, double price) {
    return Json{{"id", id},
                {"name", name},
                {"price", price},
                {"category", "Mains"},
                {"description", nullptr},
                {"image_url", nullptr},
                {"is_available", true}};
}

// Id and number are set apart, so two rows with different ids can still clash on one table number,
// as t1 and t2 do on 3.
Json table(const std::string& id, int number) {
    return Json{{"id", id},
                {"table_number", number},
                {"capacity", 4},
                {"status", "Available"},
                {"current_order_id", nullptr},
                {"area", "Hall"},
                {"position_x", 0},
                {"position_y", 0}};
}

// Version and editor together order the copies: the higher version wins, and on a tie the higher
// editor does.
Json copy_of(std::int64_t version, const std::string& editor, Json products, Json tables) {
    return Json{{"version", version},
                {"editor", editor},
                {"products", products},
                {"tables", tables},
                {"kitchenSetup", nullptr}};
}

}  // namespace

TEST(SharedCatalogue, ANewerCopyReplacesOursWholeAndAnOlderOrBrokenOneChangesNothing) {
    TempDir dir;
    auto db = open_store(dir.path());
    // This product is missing from the copies applied later, so its absence at the end shows that
    // a copy replaces the menu and is not merged into it.
    ASSERT_TRUE(
        store::save_product(*db, store::Product::from_json(product("p0", "Old", 1)).value()));
    auto ours = store::publish_catalogue(*db, "till-b");
    ASSERT_TRUE(ours) << ours.error();
    // The first publish gives version 1 by "till-b", the pair that the first cases are measured
    // against.
    EXPECT_EQ((*ours)["version"], 1);
    EXPECT_EQ((*ours)["products"].size(), 1u);

    // The cases share one store, so their order matters. The four refusals must leave (1, till-b)
    // standing; then (1, till-c) wins on editor, and (2, till-a) wins on version although its
    // editor sorts lower. The broken copies carry version 5, so only their content can get them
    // refused. Were one applied by mistake, the last two cases would count as older and fail too.
    const struct {
        const char* what;
        Json copy;
        bool applied;
    } cases[] = {
        {"older", copy_of(0, "till-z", Json::array({product("p9", "X", 1)}), Json::array()), false},
        {"same version, lower editor", copy_of(1, "till-a", Json::array(), Json::array()), false},
        {"a product that does not check out",
         copy_of(5, "till-a", Json::array({product("p1", "Burger", 9), product("p2", "", 1)}),
                 Json::array()),
         false},
        {"two tables with one number",
         copy_of(5, "till-a", Json::array(), Json::array({table("t1", 3), table("t2", 3)})), false},
        {"same version, higher editor",
         copy_of(1, "till-c", Json::array({product("p1", "Burger", 9.5)}),
                 Json::array({table("t1", 3)})),
         true},
        {"newer",
         copy_of(2, "till-a",
                 Json::array({product("p1", "Burger", 10), product("p2", "Cola", 2.5)}),
                 Json::array({table("t1", 3), table("t2", 4)})),
         true},
    };
    for (const auto& c : cases) {
        auto applied = store::apply_catalogue(*db, c.copy);
        if (c.applied) {
            ASSERT_TRUE(applied) << c.what << ": " << applied.error();
            EXPECT_EQ((*applied)["applied"], true) << c.what;
        } else {
            // A refusal may come as an error or as a success with "applied" false; both mean that
            // nothing changed, so either passes.
            EXPECT_TRUE(!applied || (*applied)["applied"] == false) << c.what;
        }
    }
    auto now = store::get_catalogue(*db);
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)["version"], 2);
    EXPECT_EQ((*now)["editor"], "till-a");
    // Two products, with Burger at 10 and not 9.5, show that p0 is gone and that the last copy
    // replaced the one before it.
    ASSERT_EQ((*now)["products"].size(), 2u);
    EXPECT_EQ((*now)["products"][0]["name"], "Burger");
    EXPECT_EQ((*now)["products"][0]["price"], 10);
    EXPECT_EQ((*now)["tables"].size(), 2u);
    // Publishing after that goes on from the newest version heard.
    EXPECT_EQ(store::publish_catalogue(*db, "till-b").value()["version"], 3);
}

// Lines asked by another till are appended, never a whole-ticket overwrite; a change delivered
// again (the hub keeps it until the owner answers) is applied once, also after a restart.
TEST(SharedCatalogue, AddedLinesAreAppendedOncePerChangeAndTheBackendHearsThem) {
    // The folder belongs to the outer scope, so the second opening below finds the same files.
    TempDir dir;
    {
        // This handle is dropped at the end of the inner block, before the store is opened again;
        // that stands in for the restart.
        auto db = open_store(dir.path());
        ASSERT_TRUE(store::insert_order_local(
            *db,
            store::Order::from_json(
                {{"id", "o1"},
                 {"table_number", 3},
                 {"status", "Pending"},
                 {"items",
                  Json::array({{{"product_id", "p1"}, {"quantity", 1}, {"line_total", 12.0}}})},
                 {"total", 12.0}})
                .value()));
        // A total of -1 has to pass the conversion here, so that the refusal of a negative price
        // comes from add_order_lines itself.
        const auto line = [](const char* product, std::uint32_t quantity, double total) {
            return store::OrderItem::from_json(
                       {{"product_id", product}, {"quantity", quantity}, {"line_total", total}})
                .value();
        };
        auto cola = store::add_order_lines(*db, "o1", "till-a-1", {line("p2", 2, 5.0)});
        ASSERT_TRUE(cola) << cola.error();
        EXPECT_EQ((*cola)["applied"], true);
        EXPECT_TRUE(store::add_order_lines(*db, "o1", "tablet-b-1", {line("p3", 1, 3.5)}));
        // A repeat is a success with "applied" false and not an error, so whoever delivers it
        // again can tell that the change has already arrived.
        auto again = store::add_order_lines(*db, "o1", "till-a-1", {line("p2", 2, 5.0)});
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["applied"], false);

        // Each case breaks one rule and pins the exact message. Three of them share the id "c9",
        // which works because none is to be applied. The final checks on lines, total and queue
        // also show that the refusals left nothing behind.
        const struct {
            const char* what;
            const char* order;
            const char* change;
            std::vector<store::OrderItem> items;
            std::string error;
        } refused[] = {
            {"unknown order",
             "nope",
             "c9",
             {line("p2", 1, 2.5)},
             "Failed to add to the order: no order nope"},
            {"no change id",
             "o1",
             "",
             {line("p2", 1, 2.5)},
             "Failed to add to the order: the change needs an id of 1 to 120 bytes"},
            {"no lines",
             "o1",
             "c9",
             {},
             "Failed to add to the order: a change adds 1 to 100 lines"},
            {"negative price",
             "o1",
             "c9",
             {line("p2", 1, -1)},
             "Failed to add to the order: every line needs a quantity and a price of at least 0"},
        };
        for (const auto& r : refused) {
            auto result = store::add_order_lines(*db, r.order, r.change, r.items);
            ASSERT_FALSE(result) << r.what;
            EXPECT_EQ(result.error(), r.error) << r.what;
        }
    }
    auto db = open_store(dir.path());
    // This delivery has no line_total, unlike the first one, so the change must be recognised by
    // its id and not by comparing lines.
    auto replay = store::add_order_lines(
        *db, "o1", "tablet-b-1",
        {store::OrderItem::from_json({{"product_id", "p3"}, {"quantity", 1}}).value()});
    ASSERT_TRUE(replay);
    EXPECT_EQ((*replay)["applied"], false) << "kept across a restart";
    auto orders = store::get_orders(*db).value();
    ASSERT_EQ(orders.size(), 1u);
    std::vector<std::string> products;
    for (const auto& item : orders[0]["items"]) products.push_back(item["product_id"].get<std::string>());
    // The original line comes first, then the added ones in the order their changes were applied.
    EXPECT_EQ(products, (std::vector<std::string>{"p1", "p2", "p3"}));
    // 12.0 + 5.0 + 3.5 = 20.5; counting the repeated cola again would give 25.5.
    EXPECT_EQ(orders[0]["total"], 20.5);
    // One queued update for each applied change, "till-a-1" and "tablet-b-1"; the two repeats and
    // the four refusals must add none.
    EXPECT_EQ(sql_value(*db,
                        "SELECT COUNT(*) FROM sync_queue WHERE entity_id = 'o1' AND action = "
                        "'update'"),
              "2");
}
