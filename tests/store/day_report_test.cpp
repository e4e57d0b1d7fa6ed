// The day report summed by the store: the exact time range whatever form a timestamp was
// written in, the 15-minute slices, paid / open / cancelled, products by price, and rounding
// half up as the page rounds money.

#include "store/day_report.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// 2025-03-10 in a zone three hours ahead of UTC.
constexpr std::int64_t kFrom = 1'741'554'000'000;  // 2025-03-09T21:00:00Z
constexpr std::int64_t kTo = kFrom + 24 * 3600 * 1000;

void insert(StoreFixture& f, const std::string& id, const std::string& created_at,
            const std::string& status, double total, const std::string& items = "[]") {
    auto conn = f.db->acquire_writer().value();
    auto stmt = conn->prepare(
                        "INSERT INTO orders (id, order_number, items, total, status, created_at, "
                        "updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5)")
                    .value();
    stmt.bind(1, id).bind(2, items).bind(3, total).bind(4, status).bind(5, created_at);
    ASSERT_TRUE(stmt.run());
}

Json slice(int n, const char* state, int count, int total) {
    return {{"slice", n}, {"state", state}, {"count", count}, {"totalMinor", total}};
}

TEST(DayReport, SumsTheOrdersOfTheRangeBySliceStateAndProduct) {
    StoreFixture f;
    // Outside: a millisecond early, the range's end itself, and a time that does not parse.
    insert(f, "early", "2025-03-09T20:59:59.999Z", "served", 99,
           R"([{"product_name":"X","quantity":1}])");
    insert(f, "end", "2025-03-10T21:00:00Z", "served", 99);
    insert(f, "broken", "2025-03-10Tgarbage", "served", 99);
    // Inside, in every written form.
    insert(f, "a", "2025-03-09T21:00:00+00:00", "served", 12.5,
           R"([{"product_name":"Soup","quantity":2,"unit_price":4.5,"line_total":9.0},
               {"product_name":"Bread","quantity":1,"unit_price":1}])");
    insert(f, "b", "2025-03-10 08:30:00", "pending", 0.125,
           R"([{"product_name":"Soup","quantity":1,"unit_price":5,"line_total":5}])");
    insert(f, "c", "2025-03-10T12:15:00+03:00", "ready", -0.125);
    insert(f, "d", "2025-03-10T10:00:00Z", "cancelled", 7,
           R"([{"product_name":"Soup","quantity":5,"unit_price":4.5,"line_total":22.5}])");
    insert(f, "e", "2025-03-11T01:00:00+05:00", "pending", 1);
    insert(f, "g", "2025-03-10T23:59:00+03:00", "preparing", 3.5,
           R"(["junk",{"product_id":"p-soup","quantity":1,"unit_price":4.5,"line_total":4.5},
               {"product_name":"Soup","quantity":1,"unit_price":4.5,"line_total":4.5}])");

    // Something that is not an item counts as an unnamed line of nothing, as on the page.
    const Json products =
        Json::array({{{"name", "?"}, {"unitMinor", 0}, {"quantity", 0}, {"totalMinor", 0}},
                     {{"name", "Bread"}, {"unitMinor", 100}, {"quantity", 1}, {"totalMinor", 100}},
                     {{"name", "Soup"}, {"unitMinor", 450}, {"quantity", 3}, {"totalMinor", 1350}},
                     {{"name", "p-soup"}, {"unitMinor", 450}, {"quantity", 1}, {"totalMinor", 450}},
                     {{"name", "Soup"}, {"unitMinor", 500}, {"quantity", 1}, {"totalMinor", 500}}});
    auto report = f.call("get_day_report", {{"fromMs", kFrom}, {"toMs", kTo}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["sliceMinutes"], 15);
    // Halves round up: 0.125 → 13, -0.125 → -12.
    EXPECT_EQ((*report)["slices"],
              Json::array({slice(0, "paid", 1, 1250), slice(46, "open", 1, 13),
                           slice(49, "open", 1, -12), slice(52, "cancelled", 1, 700),
                           slice(92, "open", 1, 100), slice(95, "open", 1, 350)}));
    EXPECT_EQ((*report)["products"], products);

    // A store with a payment state per order: "Paid" counts as paid.
    f.exec("ALTER TABLE orders ADD COLUMN payment_status TEXT");
    f.exec("UPDATE orders SET payment_status = 'Paid' WHERE id = 'c'");
    report = store::get_day_report(*f.db, kFrom, kTo);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["slices"][2], slice(49, "paid", 1, -12));
    EXPECT_EQ((*report)["products"], products);
}

TEST(DayReport, RefusesABadRange) {
    StoreFixture f;
    const std::int64_t day = 24 * 3600 * 1000;
    for (const auto& [from, to] : {std::pair{kFrom, kFrom},
                                   {kTo, kFrom},
                                   {-1, kFrom},
                                   {kFrom, kFrom + 32 * day},
                                   {kFrom, 253'402'300'800'000}}) {
        auto report = store::get_day_report(*f.db, from, to);
        EXPECT_FALSE(report) << from << " " << to;
    }
    EXPECT_FALSE(f.call("get_day_report", {{"fromMs", kFrom}}));
    auto empty = store::get_day_report(*f.db, kFrom, kTo);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ((*empty)["slices"], Json::array());
}

}  // namespace

namespace {

// The product lines follow the orders: written for a store that had none, replaced with the
// items, dropped with the order.
TEST(DayReport, OrderLinesFollowTheOrders) {
    StoreFixture f;
    insert(f, "old", "2025-03-10T10:00:00Z", "served", 9,
           R"([{"product_name":"Tea","quantity":3,"unit_price":3}])");
    insert(f, "bad", "2025-03-10T10:00:00Z", "served", 1, "not json");
    f.exec("DROP TABLE order_lines");  // as before the table existed
    // The start that follows is the only user of the file from here on (the fixture's writer
    // still knows the triggers without their table).
    auto reopened = open_store(f.dir.path() / "data");
    const auto lines = [&] {
        return sql_value(
            *reopened,
            "SELECT group_concat(order_id || ':' || name || ':' || line_minor) FROM order_lines");
    };
    EXPECT_EQ(lines(), "old:Tea:900");
    sql_exec(
        *reopened,
        R"(UPDATE orders SET items = '[{"product_name":"Coffee","quantity":1,"line_total":2.5}]' WHERE id = 'old')");
    EXPECT_EQ(lines(), "old:Coffee:250");
    sql_exec(*reopened, "DELETE FROM orders WHERE id = 'old'");
    EXPECT_EQ(lines(), std::nullopt);
}

}  // namespace
