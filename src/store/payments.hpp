#pragma once

// The money side of orders: payments (refunds are negative ones), corrections with their reasons
// (voids, comps, discounts, cancellations) and the cash day with its cash-up. Amounts are integer
// minor units. Every write goes with its sync queue item in one transaction.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

// Records a payment {id, orderId, method, amountMinor, tipMinor?, changeMinor?, cardReference?,
// approval?, staff?, station?} or a refund {id, refundOf, amountMinor (> 0), reason, staff?,
// station?} (stored negative, by the refunded payment's method and order). `id` is the page's:
// the same payment recorded again (a retry after a restart) is answered as it stands, never
// stored twice. A payment may not exceed what is still due; a refund not what is left of the
// payment it returns. When the payments cover the order's due amount the order is served and
// its table freed. Answers {payment, order: <money of the order as list_order_money gives it>}.
Result<Json> record_payment(Database& db, const Json& payment);

// Records a correction {id?, orderId, kind: void|comp|discount|cancel, lineIndex?, amountMinor,
// reason, note?, staff?, station?}: voids and comps name a line, a discount may; a cancel makes
// the order cancelled (refused while money is still paid on it). Corrections never take the due
// amount below zero. Answers {adjustment, order}.
Result<Json> record_order_adjustment(Database& db, const Json& adjustment);

// Per order id (at most 1000): {orderId, status, totalMinor, adjustedMinor, dueMinor, paidMinor,
// remainingMinor, payments: [...], adjustments: [...]}; unknown ids are left out.
Result<Json> list_order_money(Database& db, const std::vector<std::string>& order_ids);

// The cash day: opened with a float, closed with the counted cash. Only one is open at a time.
Result<Json> open_cash_day(Database& db, std::int64_t float_minor, const std::string& staff,
                           const std::string& station);
// The open day's figures (or {open: false} with the last closed day's report under `last`):
//   {open, dayId, openedAt, floatMinor, cash: {takenMinor, changeMinor, refundsMinor,
//    expectedMinor}, methods: [{method, count, amountMinor, tipMinor, refundsMinor}],
//    adjustments: [{kind, reason, staff, count, amountMinor}],
//    refunds: [{method, reason, staff, count, amountMinor}], salesMinor}
// expected cash = float + cash taken (tendered) − change given − cash refunds.
Result<Json> get_cash_up(Database& db);
// Closes the open day with the counted cash (and its denominations, kept as given: at most
// 64 entries) and keeps the report with {countedMinor, differenceMinor, closedAt, closedBy}.
Result<Json> close_cash_day(Database& db, std::int64_t counted_minor, const Json& denominations,
                            const std::string& staff);

// The tables behind them; run with the schema.
Result<void> prepare_payment_tables(Connection& conn);

}  // namespace qrn::store
