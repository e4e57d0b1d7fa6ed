#pragma once

// The day's sales summed by the store: what the manager console's day report shows, without
// sending every order to the page.

#include <cstdint>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

// The slices of the time range: a local hour always starts on one of them, as every time
// zone's offset is a multiple of 15 minutes.
inline constexpr std::int64_t kReportSliceMs = 15 * 60 * 1000;

// The items of every order as lines (order_lines), kept by triggers on the orders table so the
// report sums an index instead of parsing each order's items; written once for a store that
// predates it. Run with the schema.
Result<void> prepare_order_lines(Connection& conn);

// Orders created in [from_ms, to_ms) (Unix milliseconds; the range is at most 31 days):
//   {fromMs, toMs, sliceMinutes,
//    slices:   [{slice, state: "paid"|"open"|"cancelled", count, totalMinor}],  slice = index
//              of the 15-minute slice from fromMs,
//    products: [{name, unitMinor, quantity, totalMinor}]}  (cancelled orders left out)
// Money in minor units, each amount rounded as the page rounds it (half up).
Result<Json> get_day_report(Database& db, std::int64_t from_ms, std::int64_t to_ms);

// The statement behind it (the benchmark runs it on bare SQLite too). Parameters: ?1/?2 the
// stored text's bounds ("YYYY-MM-DD" a day before the range, that of the day after it + "~"),
// ?3/?4 the range in Unix milliseconds. Rows: (0, slice, state 0 open/1 paid/2 cancelled,
// count, total) and, for each item line of an order not cancelled, (1, NULL, unit price,
// quantity, total, name); amounts in minor units.
std::string day_report_sql(bool has_payment_status);

}  // namespace qrn::store
