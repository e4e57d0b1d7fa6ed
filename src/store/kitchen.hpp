#pragma once

// Kitchen service in the store: the restaurant's kitchen setup (stations, courses, modifier
// groups, allergens, and where each category or product is routed), and the service record of
// each order (its call number for the day and what the kitchen and the floor have done with it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

// The fourteen allergens of EU food-information law (Regulation 1169/2011, Annex II), as codes.
inline constexpr std::string_view kAllergenCodes[] = {
    "gluten", "crustaceans", "eggs",    "fish",   "peanuts",   "soya",  "milk",
    "nuts",   "celery",      "mustard", "sesame", "sulphites", "lupin", "molluscs"};

// The setup as stored, or the empty one (version 0, the three usual courses) before the first
// save:
//   {version, stations: [{id, name}], courses: [name],
//    modifierGroups: [{id, name, required, multiple, options: [{name, price}]}],
//    categories: [{category, stations: [id], course, modifierGroups: [id]}],
//    products: [{productId, stations: [id] | null, modifierGroups: [id] | null, allergens}]}
// A product's null lists follow its category.
Result<Json> get_kitchen_setup(Database& db);

// Replaces the whole setup when `version` is the stored one (two consoles never overwrite each
// other's work unseen); answers it as stored, checked and tidied (names trimmed, new stations
// and groups given ids), with the next version.
Result<Json> save_kitchen_setup(Database& db, const Json& setup, std::int64_t version);

// The setup replaced whole as another station published it (its own version kept), on a
// connection the caller holds inside its transaction.
Result<void> replace_kitchen_setup(Connection& conn, const Json& setup);

// The call numbers a station gives: restaurants with several order-taking stations give each
// its own part of 1 to 999, so two stations never call the same number.
struct CallRange {
    int first = 1;
    int last = 999;
};
Result<CallRange> call_range_from(const Json& value);  // {first, last}, or null for 1 to 999

// The host's local date, YYYY-MM-DD: call numbers start again each day.
std::string local_day();

// Stores the service record of a stored order (any JSON object the page keeps: the kitchen's
// lines, held courses, what is ready and collected). The first save of an order gives it the
// next call number of `day` in `range`, after the last one given, wrapping to the first; later
// saves keep it. Answers {orderId, callNumber, day, service}.
Result<Json> save_order_service(Database& db, std::string_view order_id, const Json& service,
                                CallRange range, std::string_view day);

// The service records of the given orders (ids without one are left out).
Result<Json> list_order_services(Database& db, const std::vector<std::string>& order_ids);

// The tables behind them; run with the schema.
Result<void> prepare_kitchen_tables(Connection& conn);

}  // namespace qrn::store
