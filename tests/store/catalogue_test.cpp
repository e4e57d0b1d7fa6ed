/*
 * Exercises the product and reservation commands by name against a store fixture, then reads the
 * tables with SQL to see what was written. Products are seeded directly, so the tests control
 * flags, letter case and timestamps. A reservation goes through one command that writes its row
 * and a sync_queue entry, and the tests compare the two, including where they differ. The last
 * test makes the queue insert fail to show that the row does not survive alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// A record as the caller sends it. The id and both timestamps are dummies that the store replaces;
// notes and the customer's email are absent, so the plain case covers missing optional fields.
Json reservation_json() {
    return {{"id", "ignored"},
            {"restaurant_id", "r-1"},
            {"table_number", 7},
            {"party_size", 4},
            {"reservation_date", "2025-02-14"},
            {"reservation_time", "19:30"},
            {"reservation_end_time", "21:30"},
            {"customer", {{"name", "Deniz"}, {"phone", "+90 555"}}},
            {"status", "pending"},
            {"created_at", "x"},
            {"updated_at", "y"}};
}

}  // namespace

TEST(Products, AvailableOnesSortedAndAvailabilityToggles) {
    StoreFixture f;
    // The timestamp 'a' is a marker: a row that was changed later can be told by having lost it.
    f.exec(
        "INSERT INTO products (id, name, price, category, description, image_url, is_available, "
        "created_at, updated_at) VALUES "
        "('p1', 'water', 1.5, 'drinks', NULL, NULL, 1, 'a', 'a'),"
        "('p2', 'Zebra cake', 4, 'desserts', 'striped', 'z.png', 1, 'a', 'a'),"
        "('p3', 'apple pie', 3.25, 'desserts', NULL, NULL, 1, 'a', 'a'),"
        "('p4', 'cola', 2, 'drinks', NULL, NULL, 0, 'a', 'a'),"
        "('p5', 'ayran', 1, 'Drinks', NULL, NULL, 7, 'a', 'a')");
    auto listed = f.call("get_products");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& p : *listed) ids.push_back(p["id"].get<std::string>());
    // Case-sensitive order: "Drinks" < "desserts" < "drinks"; "Zebra" < "apple". A flag of 7
    // is not 1, so that product is not listed.
    EXPECT_EQ(ids, (std::vector<std::string>{"p2", "p3", "p1"}));
    // The price was inserted as the integer 4 and comes out as 4.0, and the flag as a JSON
    // boolean.
    EXPECT_EQ((*listed)[0].dump(),
              R"({"id":"p2","name":"Zebra cake","price":4.0,"category":"desserts",)"
              R"("description":"striped","image_url":"z.png","is_available":true})");

    ASSERT_TRUE(
        f.call("update_product_availability", {{"productId", "p1"}, {"isAvailable", false}}));
    // Three were listed before; hiding p1 leaves p2 and p3.
    EXPECT_EQ(f.call("get_products")->size(), 2u);
    // The editor's list keeps the hidden ones, marked, in the same order.
    auto all = f.call("list_all_products");
    ASSERT_TRUE(all) << all.error();
    std::vector<std::pair<std::string, bool>> shown;
    for (const auto& p : *all)
        shown.emplace_back(p["id"].get<std::string>(), p["is_available"].get<bool>());
    auto has = [&](const std::string& id, bool available) {
        return std::ranges::find(shown, std::pair{id, available}) != shown.end();
    };
    EXPECT_TRUE(has("p1", false));
    EXPECT_TRUE(has("p2", true));
    // The available list has just returned 2, so a longer one must include hidden products.
    EXPECT_GT(shown.size(), 2u);
    auto one = f.call("get_product_by_id", {{"productId", "p1"}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)["is_available"], false);
    // Changing availability also renews the product's updated_at.
    EXPECT_NE(f.value("SELECT updated_at FROM products WHERE id = 'p1'"), "a");
    // Fetched by id, a flag of 7 reads as available, although the list of available products
    // requires exactly 1.
    EXPECT_EQ(f.call("get_product_by_id", {{"productId", "p5"}}).value()["is_available"], true);

    auto missing = f.call("get_product_by_id", {{"productId", "nope"}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to fetch product: ")) << missing.error();
    // Updating an unknown id succeeds and changes nothing, whereas fetching one is an error.
    EXPECT_TRUE(
        f.call("update_product_availability", {{"productId", "nope"}, {"isAvailable", true}}));
    EXPECT_EQ(f.call("sync_products_from_backend").value(), 0);
    // The availability changes above put nothing in the sync queue.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST(Reservations, StoredInTheirColumnsAndQueued) {
    StoreFixture f;
    auto first = f.call("create_reservation_local_first", {{"reservation", reservation_json()}});
    ASSERT_TRUE(first) << first.error();
    auto id = first->get<std::string>();
    EXPECT_NE(id, "ignored");
    // Joins the columns into one string to compare at once. COALESCE is needed because in SQL
    // joining with NULL makes the whole result NULL. The row's status is "confirmed" although the
    // record said "pending".
    EXPECT_EQ(f.value("SELECT table_number || '|' || customer_name || '|' || customer_phone || '|' "
                      "|| COALESCE(customer_email, 'null') || '|' || reservation_date || '|' || "
                      "reservation_time || '|' || reservation_end_time || '|' || party_size || '|' "
                      "|| status || '|' || COALESCE(special_requests, 'null') FROM reservations "
                      "WHERE id = '" +
                      id + "'"),
              "7|Deniz|+90 555|null|2025-02-14|19:30|21:30|4|confirmed|null");

    EXPECT_EQ(f.value("SELECT entity_id || '|' || entity_type || '|' || action || '|' || priority "
                      "FROM sync_queue"),
              id + "|reservation|create|0");
    auto payload = parse_json(*f.value("SELECT payload FROM sync_queue")).value();
    // Timestamps are generated during the call, so the expected text below is built from the
    // payload's own values.
    auto created = payload["created_at"].get<std::string>();
    // The payload keeps the caller's "pending", unlike the row, and carries the new id. Absent
    // email and notes are written as explicit nulls.
    EXPECT_EQ(payload.dump(),
              R"({"id":")" + id +
                  R"(","restaurant_id":"r-1","table_number":7,"party_size":4,)"
                  R"("reservation_date":"2025-02-14","reservation_time":"19:30",)"
                  R"("reservation_end_time":"21:30","customer":{"name":"Deniz","phone":"+90 555",)"
                  R"("email":null},"status":"pending","notes":null,"created_at":")" +
                  created + R"(","updated_at":")" + payload["updated_at"].get<std::string>() +
                  "\"}");
    EXPECT_NE(created, "x");
    // The queue entry and the payload carry the same time, not two separate clock readings.
    EXPECT_EQ(f.value("SELECT queued_at FROM sync_queue"), created);

    Json with_notes = reservation_json();
    // The field called notes in the record is stored in the special_requests column.
    with_notes["notes"] = "window seat";
    with_notes["customer"]["email"] = "d@example.org";
    auto second = f.call("create_reservation_local_first", {{"reservation", with_notes}});
    ASSERT_TRUE(second) << second.error();
    // Both records carry the id "ignored", yet each call produced its own.
    EXPECT_NE(*second, *first);
    EXPECT_EQ(f.value("SELECT special_requests || '|' || customer_email FROM reservations WHERE id "
                      "= '" +
                      second->get<std::string>() + "'"),
              "window seat|d@example.org");
}

TEST(Reservations, BadRecordsAndFailedQueueInserts) {
    StoreFixture f;
    Json no_phone = reservation_json();
    // The missing field sits inside customer, and the error names the argument, the command and
    // the field.
    no_phone["customer"].erase("phone");
    EXPECT_EQ(f.call("create_reservation_local_first", {{"reservation", no_phone}}).error(),
              "invalid args `reservation` for command `create_reservation_local_first`: missing "
              "field `phone`");

    // RAISE(ABORT) makes each insert into the queue fail with this message, which the command
    // returns behind its own prefix.
    f.exec(
        "CREATE TRIGGER closed BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue "
        "closed'); END");
    auto r = f.call("create_reservation_local_first", {{"reservation", reservation_json()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Queue insert failed: queue closed");
    // The reservation and its queue entry stand or fall together, so a refused entry leaves no
    // row; the record without a phone left none either.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM reservations"), 0);
}
