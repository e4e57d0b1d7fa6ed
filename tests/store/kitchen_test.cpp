// The kitchen setup the console keeps in the store, and each order's service record with its
// call number for the day.

#include "store/kitchen.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The sample holds input that saving has to tidy: a padded station name without an id, a station
// listed twice under one category, a repeated allergen and a price of 1.004. It is consistent in
// itself, since `bar`, `Mains` and `cooked` are each defined before something refers to them.
// Tests reach into these lists by index, so a new entry belongs at the end of its list.
Json setup_json() {
    return {{"stations", {{{"name", " Grill "}}, {{"id", "bar"}, {"name", "Bar"}}}},
            {"courses", {"Starters", "Mains"}},
            {"modifierGroups",
             {{{"id", "cooked"},
               {"name", "How cooked?"},
               {"required", true},
               {"options", {{{"name", "Rare"}}, {{"name", "Medium"}}}}},
              {{"name", "Extras"},
               {"multiple", true},
               {"options", {{{"name", "Extra cheese"}, {"price", 1.004}}}}}}},
            {"categories",
             {{{"category", "Drinks"}, {"stations", {"bar", "bar"}}},
              {{"category", "Mains"}, {"course", "Mains"}, {"modifierGroups", {"cooked"}}}}},
            {"products",
             {{{"productId", "p-burger"},
               {"stations", nullptr},
               {"allergens", {"gluten", "milk", "gluten"}}}}}};
}

// Stores a minimal order through the create command, because a service record needs an existing
// order. A failure is reported with EXPECT, as gtest's ASSERT macros return without a value and do
// not compile in a function that returns a string.
std::string new_order(StoreFixture& f, const std::string& id) {
    Json order = {{"id", id},
                  {"items", {{{"product_id", "p"}, {"quantity", 1}}}},
                  {"total", 1},
                  {"status", "pending"}};
    auto created = f.call("create_order_local_first", {{"order", order}});
    EXPECT_TRUE(created) << created.error();
    return id;
}

}  // namespace

// Walks through the version check: a save carries the version its caller loaded and goes through
// when that is still the stored one, which then rises by one. Here 0 is accepted and gives 1, a
// second save with 0 is refused, and a save with 1 is accepted.
TEST(KitchenSetup, SavedWholeCheckedAndTidiedAndNeverOverAnotherConsolesChange) {
    StoreFixture f;
    auto empty = f.call("get_kitchen_setup");
    ASSERT_TRUE(empty) << empty.error();
    // Reading before anything was saved is not an error: it gives version 0, three default courses
    // and no stations.
    EXPECT_EQ((*empty)["version"], 0);
    EXPECT_EQ((*empty)["courses"], Json::array({"Starters", "Mains", "Desserts"}));
    EXPECT_TRUE((*empty)["stations"].empty());

    auto saved = f.call("save_kitchen_setup", {{"setup", setup_json()}, {"version", 0}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["version"], 1);
    const auto& stations = (*saved)["stations"];
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0]["name"], "Grill");
    // 36 is the length of a UUID written with its hyphens.
    EXPECT_EQ(stations[0]["id"].get<std::string>().size(), 36u) << "a new station gets an id";
    // The price was sent as 1.004, so the third decimal is dropped on the way in.
    EXPECT_EQ((*saved)["modifierGroups"][1]["options"][0]["price"], 1.0);
    // The second group left `required` out, and the reply fills it in as false.
    EXPECT_EQ((*saved)["modifierGroups"][1]["required"], false);
    EXPECT_EQ((*saved)["categories"][0]["stations"], Json::array({"bar"}));
    EXPECT_EQ((*saved)["categories"][1]["course"], "Mains");
    EXPECT_EQ((*saved)["products"][0]["stations"], nullptr) << "null follows the category";
    EXPECT_EQ((*saved)["products"][0]["allergens"], Json::array({"gluten", "milk"}));
    // The reply to a save equals a later read, so a console can go on editing from the reply and
    // its version.
    EXPECT_EQ(*f.call("get_kitchen_setup"), *saved);

    // A second console that loaded version 0 is told, and the first one's work stays.
    auto stale = f.call("save_kitchen_setup", {{"setup", Json::object()}, {"version", 0}});
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().find("changed elsewhere meanwhile (now version 1)"), std::string::npos)
        << stale.error();
    // The refused setup was an empty object, so a write that slipped through would have lost the
    // stations here.
    EXPECT_EQ(*f.call("get_kitchen_setup"), *saved);
    // Sends the earlier reply back as it came, its own `version` key included. The stations carry
    // ids by now, and those must survive, because categories refer to stations by id.
    auto next = f.call("save_kitchen_setup", {{"setup", *saved}, {"version", 1}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["stations"], (*saved)["stations"]) << "ids are kept";
}

TEST(KitchenSetup, ASetupThatContradictsItselfIsRefusedAndNothingIsStored) {
    StoreFixture f;
    // Overwrites one top-level key of a fresh sample, so each case differs from an accepted setup
    // in that key alone.
    const auto with = [](const char* key, Json value) {
        auto s = setup_json();
        s[key] = std::move(value);
        return s;
    };
    // The order of checks shows in the expected errors. Replacing the stations also removes `bar`,
    // which Drinks still names, yet the duplicate name is what gets reported; replacing the
    // modifier groups removes `cooked` in the same way. Station and option names clash regardless
    // of case, and the message quotes the later spelling.
    const struct {
        Json setup;
        const char* error;
    } cases[] = {
        {with("stations", {{{"name", "Grill"}}, {{"name", "grill"}}}),
         "two stations are called `grill`"},
        {with("stations", {{{"name", "  "}}}), "a station has no name"},
        {with("courses", {"Mains", "Mains"}), "two courses are called `Mains`"},
        {with("categories", {{{"category", "Soup"}, {"stations", {"cold"}}}}),
         "it names the unknown station `cold`"},
        {with("categories", {{{"category", "Soup"}, {"course", "Dessert"}}}),
         "the category `Soup` names the unknown course `Dessert`"},
        {with("products", {{{"productId", "p"}, {"allergens", {"celery", "nutmeg"}}}}),
         "`nutmeg` is not one of the fourteen allergens"},
        {with("products", {{{"productId", "p"}, {"modifierGroups", {"nope"}}}}),
         "it names the unknown modifier group `nope`"},
        {with("modifierGroups", {{{"name", "Sauce"}, {"options", Json::array()}}}),
         "the modifier group `Sauce` has no options"},
        {with("modifierGroups",
              {{{"name", "Sauce"}, {"options", {{{"name", "Mayo"}, {"price", -1}}}}}}),
         "the option `Mayo` must have a price of at least 0"},
        {with("modifierGroups",
              {{{"name", "Sauce"}, {"options", {{{"name", "Mayo"}}, {{"name", "mayo"}}}}}}),
         "the modifier group `Sauce` lists `mayo` twice"},
        {Json::array(), "invalid type: sequence, expected a kitchen setup"},
    };
    for (const auto& c : cases) {
        // Version 0 fits every case only because a refused save leaves the version alone. If one
        // were stored, the next would fail with the version error instead.
        auto r = f.call("save_kitchen_setup", {{"setup", c.setup}, {"version", 0}});
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), std::string("Failed to save the kitchen setup: ") + c.error);
    }
    EXPECT_EQ((*f.call("get_kitchen_setup"))["version"], 0);
}

TEST(OrderService, CallNumbersCountUpPerDayWithinTheStationsRangeAndWrap) {
    StoreFixture f;
    // Calls the store function directly, so that the test picks the day and the range. On failure
    // it gives -1, which no expected number matches.
    auto save = [&](const std::string& id, store::CallRange range, const char* day,
                    Json service = Json::object()) {
        auto r = store::save_order_service(*f.db, id, service, range, day);
        EXPECT_TRUE(r) << r.error();
        return r ? (*r)["callNumber"].get<int>() : -1;
    };
    for (const char* id : {"a", "b", "c", "d", "e", "f", "g"}) new_order(f, id);
    // The kiosk range holds just two numbers, so its third order of the day must wrap: 500, 501,
    // 500. The till counts on its own beside it: 1, 2.
    const store::CallRange till{1, 499}, kiosk{500, 501};
    EXPECT_EQ(save("a", till, "2026-12-15"), 1);
    EXPECT_EQ(save("b", kiosk, "2026-12-15"), 500);
    EXPECT_EQ(save("c", till, "2026-12-15"), 2);
    // A later save of the same order keeps its number and takes the new service.
    EXPECT_EQ(save("a", till, "2026-12-15", {{"held", {"Mains"}}}), 1);
    EXPECT_EQ(save("d", kiosk, "2026-12-15"), 501);
    // Order b still holds 500 on this day, so a call number can repeat within a day once its range
    // is used up.
    EXPECT_EQ(save("e", kiosk, "2026-12-15"), 500) << "past the range's end it starts again";
    EXPECT_EQ(save("f", till, "2026-12-16"), 1) << "a new day starts at the first number";
    EXPECT_EQ(save("g", store::CallRange{999, 999}, "2026-12-16"), 999);

    // The unknown id is left out without an error, and the rows come back as a, c although c was
    // asked for first.
    auto listed = f.call("list_order_services", {{"orderIds", {"c", "a", "unknown"}}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0], (Json{{"orderId", "a"},
                                  {"callNumber", 1},
                                  {"day", "2026-12-15"},
                                  {"service", {{"held", {"Mains"}}}}}));
    EXPECT_EQ((*listed)[1]["orderId"], "c");

    // Through the command: the host's own day, the station's range, and the errors.
    new_order(f, "h");
    // No save above used 700 to 799, so the first number is expected whatever the host's day is.
    auto first = f.call("save_order_service", {{"orderId", "h"},
                                               {"service", Json::object()},
                                               {"callNumbers", {{"first", 700}, {"last", 799}}}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["callNumber"], 700);
    EXPECT_EQ((*first)["day"], store::local_day());
    // The first two cases leave `callNumbers` out and still get as far as other errors, so the
    // range is optional. The note of 70000 characters passes the 65536 byte limit by itself.
    const struct {
        Json args;
        const char* error;
    } refused[] = {
        {{{"orderId", "nope"}, {"service", Json::object()}}, "no order with id nope"},
        {{{"orderId", "h"}, {"service", "text"}},
         "invalid type: string \"text\", expected an object"},
        {{{"orderId", "h"},
          {"service", Json::object()},
          {"callNumbers", {{"first", 5}, {"last", 4}}}},
         "call numbers run from 1 to 999, first to last"},
        {{{"orderId", "h"}, {"service", {{"note", std::string(70000, 'x')}}}},
         "it is larger than 65536 bytes"},
    };
    for (const auto& c : refused) {
        auto r = f.call("save_order_service", c.args);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), std::string("Failed to save the order's service: ") + c.error);
    }
}
