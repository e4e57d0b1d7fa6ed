// Payments, refunds and corrections beside the orders, their sync queue items, and the cash day.

#include "store/payments.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// An order of two lines, 12.50 and 7.50, on table 4 (whose row points at it).
std::string new_order(StoreFixture& f) {
    // The total is 1 x 12.50 plus 3 x 2.50, so 20.00, which the tests below count as 2000 minor
    // units. Change a price or a quantity here and their expected figures shift with it.
    Json order = {{"id", ""},
                  {"table_number", 4},
                  {"items",
                   {{{"product_id", "burger"}, {"quantity", 1}, {"unit_price", 12.5}},
                    {{"product_id", "cola"}, {"quantity", 3}, {"unit_price", 2.5}}}},
                  {"total", 20.0},
                  {"status", "pending"}};
    // gtest's ASSERT macros return without a value, so a helper that returns the id has to use
    // EXPECT.
    auto created = f.call("create_order_local_first", {{"order", order}});
    EXPECT_TRUE(created) << created.error();
    const auto id = (*created)["order_id"].get<std::string>();
    // The row can only be written once the order has its id. OR REPLACE lets a second call in one
    // store, as in the cash day test, point t4 at the newer order.
    f.exec("INSERT OR REPLACE INTO tables (id, table_number, capacity, status, current_order_id, created_at, "
           "updated_at) VALUES ('t4', 4, 4, 'Occupied', '" + id + "', 'x', 'x')");
    return id;
}

// Hands the result back unopened, so a test can expect a refusal as easily as a success. Refunds
// go through the same command and differ by carrying refundOf in place of orderId.
Result<Json> pay(StoreFixture& f, const Json& payment) {
    return f.call("record_payment", {{"payment", payment}});
}

}  // namespace

TEST(Payments, PartPaymentsLeaveTheRestDueAndTheLastOneSettlesTheOrderAndItsTable) {
    StoreFixture f;
    const auto order = new_order(f);
    // The tip is on top of the amount and pays nothing off: 2000 - 1200 leaves 800 due, not 650.
    auto first = pay(f, {{"id", "p1"}, {"orderId", order}, {"method", "card_cloud"},
                         {"amountMinor", 1200}, {"tipMinor", 150}, {"cardReference", "pr-1"},
                         {"approval", "SUCCESSFUL"}, {"staff", "Ann"}, {"station", "Till 1"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["order"]["remainingMinor"], 800);
    EXPECT_EQ(f.value("SELECT status FROM orders WHERE id = '" + order + "'"), "pending");

    // Refused, and nothing stored: more than is due, change on a card, an unknown method.
    for (const Json& bad :
         {Json{{"id", "x1"}, {"orderId", order}, {"method", "cash"}, {"amountMinor", 801}},
          Json{{"id", "x2"}, {"orderId", order}, {"method", "card_external"}, {"amountMinor", 800},
               {"changeMinor", 100}},
          Json{{"id", "x3"}, {"orderId", order}, {"method", "cheque"}, {"amountMinor", 100}},
          Json{{"id", "x4"}, {"orderId", "nope"}, {"method", "cash"}, {"amountMinor", 100}}})
        EXPECT_FALSE(pay(f, bad)) << bad.dump();

    // Kept in a variable because the very same payment is sent again below. The amount leaves the
    // change out: 1000 handed over with 200 back pays 800, exactly what is due.
    const Json cash = {{"id", "p2"}, {"orderId", order}, {"method", "cash"}, {"amountMinor", 800},
                       {"changeMinor", 200}};
    auto second = pay(f, cash);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["order"]["remainingMinor"], 0);
    // Reaching 0 due moves the order on and frees its table within the same call; the part payment
    // before it left the order pending.
    EXPECT_EQ((*second)["order"]["status"], "served");
    EXPECT_EQ(f.value("SELECT status FROM tables WHERE id = 't4'"), "Available");
    EXPECT_FALSE(f.value("SELECT current_order_id FROM tables WHERE id = 't4'"));

    // The same payment again (a retry after a restart) is answered, not stored twice.
    auto again = pay(f, cash);
    // Nothing is due any more, so a new payment of 800 would be refused; the known id with equal
    // figures has to be recognised before the amount is held against the rest.
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE((*again)["repeat"].get<bool>());
    // Only p1 and p2 have rows: neither the repeat nor the four refused payments left one behind.
    EXPECT_EQ(f.count("SELECT count(*) FROM payments"), 2);
    EXPECT_FALSE(pay(f, {{"id", "p2"}, {"orderId", order}, {"method", "cash"}, {"amountMinor", 5}}))
        << "an id already used for other figures";

    // One queue item per payment, its payload the stored row.
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_queue WHERE entity_type = 'payment'"), 2);
    // The payload column holds JSON as text, so it is parsed before its fields are compared with
    // what was sent for p1.
    auto payload = parse_json(
        *f.value("SELECT payload FROM sync_queue WHERE entity_type = 'payment' AND "
                 "entity_id = 'p1'"));
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["orderId"], order);
    EXPECT_EQ((*payload)["method"], "card_cloud");
    EXPECT_EQ((*payload)["amountMinor"], 1200);
    EXPECT_EQ((*payload)["tipMinor"], 150);
    EXPECT_EQ((*payload)["cardReference"], "pr-1");
    // The status item's payload is a bare JSON string, quotes included, and is capitalised, unlike
    // the "served" in the answer. There is one such item because only the settling payment changes
    // the status; the part payment and the repeat queue none.
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_queue WHERE entity_type = 'order' AND "
                      "action = 'update' AND payload = '\"Served\"'"),
              1);
}

TEST(Payments, RefundsReturnAtMostWhatIsLeftOfAPaymentByItsOwnMethod) {
    StoreFixture f;
    const auto order = new_order(f);
    ASSERT_TRUE(pay(f, {{"id", "p1"}, {"orderId", order}, {"method", "card_terminal"},
                        {"amountMinor", 2000}, {"cardReference", "T-9"}}));
    // r3 below has the same fields plus a reason and is accepted, and 250 is well within the 2000
    // paid, so the missing reason alone is what gets this one refused.
    EXPECT_FALSE(f.call("record_payment",
                        {{"payment", {{"id", "r0"}, {"refundOf", "p1"}, {"amountMinor", 250}}}}))
        << "a refund without a reason";
    // A refund names only the payment it returns and a positive amount. It is stored negative, and
    // the method and card reference are taken over from p1.
    auto refund = pay(f, {{"id", "r1"}, {"refundOf", "p1"}, {"amountMinor", 1250},
                          {"reason", "Burger cold"}, {"staff", "Ann"}});
    ASSERT_TRUE(refund) << refund.error();
    EXPECT_EQ((*refund)["payment"]["amountMinor"], -1250);
    EXPECT_EQ((*refund)["payment"]["method"], "card_terminal");
    EXPECT_EQ((*refund)["payment"]["cardReference"], "T-9");
    // 2000 paid less 1250 returned leaves 750.
    EXPECT_EQ((*refund)["order"]["paidMinor"], 750);
    EXPECT_EQ((*refund)["order"]["status"], "served") << "a refund does not reopen the bill";
    // The limit is what earlier refunds have left, not the original amount: after 1250 of 2000,
    // 751 is one too many and 750 is just allowed.
    EXPECT_FALSE(pay(f, {{"id", "r2"}, {"refundOf", "p1"}, {"amountMinor", 751},
                         {"reason", "again"}}));
    EXPECT_TRUE(pay(f, {{"id", "r3"}, {"refundOf", "p1"}, {"amountMinor", 750},
                        {"reason", "again"}}));
    EXPECT_FALSE(pay(f, {{"id", "r4"}, {"refundOf", "r3"}, {"amountMinor", 1}, {"reason", "x"}}))
        << "a refund is not refunded";
}

TEST(Payments, CorrectionsLowerWhatIsDueAndACancelNeedsTheMoneyBackFirst) {
    StoreFixture f;
    const auto order = new_order(f);
    auto adjust = [&](const Json& a) {
        return f.call("record_order_adjustment", {{"adjustment", a}});
    };
    auto voided = adjust({{"orderId", order}, {"kind", "void"}, {"lineIndex", 0},
                          {"amountMinor", 1250}, {"reason", "Wrong dish"}, {"staff", "Ann"}});
    ASSERT_TRUE(voided) << voided.error();
    EXPECT_EQ((*voided)["order"]["dueMinor"], 750);
    // The last three cases break rules of their own: a void must name its line, a discount of 751
    // is more than the 750 due, and a discount needs a reason.
    for (const Json& bad :
         {Json{{"orderId", order}, {"kind", "comp"}, {"lineIndex", 0}, {"amountMinor", 100},
               {"reason", "x"}},  // that line is voided
          Json{{"orderId", order}, {"kind", "comp"}, {"lineIndex", 2}, {"amountMinor", 100},
               {"reason", "x"}},  // no such line
          Json{{"orderId", order}, {"kind", "void"}, {"amountMinor", 100}, {"reason", "x"}},
          Json{{"orderId", order}, {"kind", "discount"}, {"amountMinor", 751}, {"reason", "x"}},
          Json{{"orderId", order}, {"kind", "discount"}, {"amountMinor", 100}}})
        EXPECT_FALSE(adjust(bad)) << bad.dump();
    // With this discount 600 is due. The queue then holds the void and the discount only, as
    // refused corrections add no item.
    ASSERT_TRUE(adjust({{"orderId", order}, {"kind", "discount"}, {"amountMinor", 150},
                        {"reason", "Regular"}}));
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_queue WHERE entity_type = 'order_adjustment'"),
              2);

    // Paying 100 of the 600 leaves the order open but with money on it, which is what blocks the
    // cancel. Once r1 has returned the 100, the same cancel goes through.
    ASSERT_TRUE(pay(f, {{"id", "p1"}, {"orderId", order}, {"method", "cash"}, {"amountMinor", 100}}));
    EXPECT_FALSE(adjust({{"orderId", order}, {"kind", "cancel"}, {"reason", "Left"}}));
    ASSERT_TRUE(pay(f, {{"id", "r1"}, {"refundOf", "p1"}, {"amountMinor", 100}, {"reason", "Left"}}));
    auto cancelled = adjust({{"orderId", order}, {"kind", "cancel"}, {"reason", "Left"}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ((*cancelled)["order"]["status"], "cancelled");
    EXPECT_EQ(f.value("SELECT status FROM tables WHERE id = 't4'"), "Available");
    // A cancelled order takes no further money, not even 1.
    EXPECT_FALSE(pay(f, {{"id", "p2"}, {"orderId", order}, {"method", "cash"}, {"amountMinor", 1}}));
}

TEST(CashDay, TheCashUpSumsTheDaysMoneyAndIsKeptWhenClosed) {
    StoreFixture f;
    EXPECT_FALSE(f.call("close_cash_day", {{"countedMinor", 0}})) << "no day open";
    ASSERT_TRUE(f.call("open_cash_day", {{"floatMinor", 10000}, {"staff", "Ann"}}));
    EXPECT_FALSE(f.call("open_cash_day", {{"floatMinor", 0}})) << "one day at a time";

    const auto a = new_order(f);
    // The customer hands over 2000: 1000 for the order, 100 tip and 900 that comes back as change.
    ASSERT_TRUE(pay(f, {{"id", "c1"}, {"orderId", a}, {"method", "cash"}, {"amountMinor", 1000},
                        {"tipMinor", 100}, {"changeMinor", 900}, {"staff", "Ann"}}));
    // This settles the order by card, so neither its 1000 nor its 200 tip may show up in the
    // drawer's figures.
    ASSERT_TRUE(pay(f, {{"id", "k1"}, {"orderId", a}, {"method", "card_cloud"},
                        {"amountMinor", 1000}, {"tipMinor", 200}}));
    ASSERT_TRUE(pay(f, {{"id", "r1"}, {"refundOf", "c1"}, {"amountMinor", 250},
                        {"reason", "Cold"}, {"staff", "Bo"}}));
    // The comp is for the cola line of a second, unpaid order, so it is listed among the
    // adjustments without touching sales or cash.
    ASSERT_TRUE(f.call("record_order_adjustment",
                       {{"adjustment", {{"orderId", new_order(f)}, {"kind", "comp"},
                                        {"lineIndex", 1}, {"amountMinor", 750},
                                        {"reason", "Birthday"}, {"staff", "Bo"}}}}));

    auto now = f.call("get_cash_up");
    ASSERT_TRUE(now) << now.error();
    // Taken: 1000 + 100 + 900 tendered; 900 back; 250 refunded in cash.
    EXPECT_EQ((*now)["cash"]["takenMinor"], 2000);
    // Comes to 10850. The cash tip of 100 stays in the drawer and is part of what is expected
    // there.
    EXPECT_EQ((*now)["cash"]["expectedMinor"], 10000 + 2000 - 900 - 250);
    // Sales cover both methods less refunds, with tips left out: 1750.
    EXPECT_EQ((*now)["salesMinor"], 1000 + 1000 - 250);
    EXPECT_EQ((*now)["methods"][0]["method"], "card_cloud");
    EXPECT_EQ((*now)["methods"][0]["tipMinor"], 200);
    EXPECT_EQ((*now)["refunds"][0]["reason"], "Cold");
    EXPECT_EQ((*now)["refunds"][0]["staff"], "Bo");
    EXPECT_EQ((*now)["adjustments"][0]["kind"], "comp");
    EXPECT_EQ((*now)["adjustments"][0]["amountMinor"], 750);

    // Two of 5000 make 10000, not the 10800 counted, and the close is still accepted: the
    // difference is worked out from countedMinor.
    auto closed = f.call("close_cash_day", {{"countedMinor", 10800},
                                            {"denominations", {{{"minor", 5000}, {"count", 2}}}},
                                            {"staff", "Ann"}});
    ASSERT_TRUE(closed) << closed.error();
    // Counted less expected, so a drawer that is 50 short gives -50.
    EXPECT_EQ((*closed)["differenceMinor"], 10800 - 10850);
    auto after = f.call("get_cash_up");
    ASSERT_TRUE(after);
    // After closing, the cash-up reports no open day but still gives the closed one under "last".
    EXPECT_FALSE((*after)["open"].get<bool>());
    EXPECT_EQ((*after)["last"]["countedMinor"], 10800);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_queue WHERE entity_type = 'cash_up'"), 1);
    EXPECT_TRUE(f.call("open_cash_day", {{"floatMinor", 5000}})) << "the next day opens";
}
