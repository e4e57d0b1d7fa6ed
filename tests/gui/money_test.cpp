// The till's money side through one service in the real windows: a line voided after sending
// (struck on the kitchen), a bill discount, the bill printed, the bill split in two and paid half
// by card through a loopback card service and half in cash, a reprint, a refund, and the day's
// cash-up against sums worked out here. Screenshots go to <build>/gui-artefacts/.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "gui/gui_session.hpp"
#include "printing/capture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

std::string pounds(long long minor) {
    char text[32];
    std::snprintf(text, sizeof text, "£%lld.%02lld", minor / 100, std::llabs(minor % 100));
    return text;
}

class Money : public ::testing::Test {
  protected:
    XSession x{1920, 780};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();
    test::LoopbackCardService card;
    test::TcpSink printer;

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode) {
        std::filesystem::create_directories(dir / name);
        return std::make_unique<WebDriverSession>(
            x, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            WebDriverSession::Env{{"QRN_TEYA_IDENTITY_URL", card.base_url()},
                                  {"QRN_TEYA_SANDBOX_IDENTITY_URL", card.base_url()},
                                  {"QRN_TEYA_SANDBOX_DOMAIN", "sandbox.invalid"}});
    }

    // The till with the sample menu, its receipts on the loopback printer and cards through the
    // loopback card service, set in its settings screen.
    std::unique_ptr<WebDriverSession> till() {
        auto t = station("till", "pos");
        t->set_window_rect(0, 0, 1024, 768);
        EXPECT_TRUE(test::ready(*t));
        test::first_start(*t);
        EXPECT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
        t->click("#open-settings");
        test::give_staff_pin(*t);
        EXPECT_TRUE(holds(*t, "return !!document.getElementById('setting-teyaClientSecret')"));
        t->execute(
            "for (const [key, value] of Object.entries(arguments[0]))"
            "  document.getElementById('setting-' + key).value = value;",
            Json::array({{{"cardPayment", "teya"},
                          {"teyaBaseUrl", card.base_url()},
                          {"teyaStoreId", "store"},
                          {"teyaTerminalId", "term"},
                          {"teyaClientId", "client"},
                          {"teyaClientSecret", "secret"},
                          {"receiptPrinterPort", "127.0.0.1:" + std::to_string(printer.port())}}}));
        t->click("#save-settings");
        EXPECT_TRUE(holds(*t, "return !document.getElementById('save-settings')"));
        return t;
    }

    // The `n`th print (from 1) the receipt printer received.
    std::string print(std::size_t n) {
        auto prints = printer.wait_for(n);
        return prints.size() >= n ? prints[n - 1] : std::string();
    }

    static void close_dialog(WebDriverSession& t) {
        t.click(".dialog header button.icon");
        EXPECT_TRUE(holds(t, "return !document.querySelector('.dialog')"));
    }

    static long long minor_price(WebDriverSession& t, const std::string& name) {
        const auto price = t.execute(
            "return qrnTill.state.products.find((p) => p.name === arguments[0])?.price ?? null",
            Json::array({name}));
        if (price.is_number()) return std::llround(price.get<double>() * 100);
        ADD_FAILURE() << "no " << name << " in the sample menu";
        return 0;
    }

    // Taps the sent line of the ticket whose text has `name`.
    static void tap_sent_line(WebDriverSession& t, const std::string& name) {
        const auto n = t.execute(R"JS(
            const rows = [...document.querySelectorAll("#lines > li.line[data-sent='true']")];
            const row = rows.find((r) => r.textContent.includes(arguments[0]));
            return row ? [...row.parentElement.children].indexOf(row) + 1 : 0;
        )JS",
                                 Json::array({name}))
                           .get<int>();
        ASSERT_GT(n, 0) << name;
        screenshot(t, "money-ticket.png");
        t.click("#lines > li:nth-child(" + std::to_string(n) + ")");
    }
};

TEST_F(Money, AServiceIsCorrectedSplitPaidByCardAndCashRefundedAndCashedUp) {
    auto t = till();
    std::filesystem::create_directories(dir / "kitchen");
    auto k = station("kitchen", "kitchen");
    k->set_window_rect(1024, 0, 896, 768);
    ASSERT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));
    const auto burger = minor_price(*t, "Burger"), fries = minor_price(*t, "Fries"),
               cola = minor_price(*t, "Cola");

    // The day opens with a float of 100.00.
    const long long float_minor = 10000;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('open-day')"));
    t->execute("document.getElementById('cash-float').value = '100.00'");
    t->click("#open-day");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('cash-expected')"));
    close_dialog(*t);

    // Table 4 orders a burger, fries and a cola; the fries are voided after sending.
    t->click("#view-floor");
    t->click(".table-tile[data-table='4']");
    for (const char* item : {"Burger", "Fries", "Cola"})
        t->click(std::string(".product[data-name='") + item + "']");
    t->click("#send");
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders.length === 1"));
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card li.line').length === 3"));
    tap_sent_line(*t, "Fries");
    t->click("#line-void");
    test::give_staff_pin(*t);
    t->click("[data-reason='kitchenError']");
    t->click("#reason-ok");
    ASSERT_TRUE(holds(*t, "return !!document.querySelector(\"#lines li[data-off='void']\")"));
    ASSERT_TRUE(holds(*k, R"JS(
        const v = document.querySelector(".ticket-card li.line[data-voided='true']");
        return !!v && v.textContent.includes('Fries')
          && getComputedStyle(v.querySelector('.name')).textDecorationLine.includes('line-through');
    )JS"));
    EXPECT_EQ(
        k->execute("return document.querySelectorAll(\".ticket-card li.line[data-voided='true']"
                   "\").length"),
        1);
    screenshot(*k, "money-kitchen-void.png");

    // A discount of 1.00 off the bill, then the bill on paper.
    const long long discount = 100;
    t->click("#bill-actions");
    t->click("#bill-discount");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('adjust-value')"));
    t->execute(
        "document.getElementById('adjust-percent').checked = false;"
        "document.getElementById('adjust-value').value = '1.00';");
    t->click("[data-reason='regular']");
    t->click("#reason-ok");
    const long long due = burger + cola - discount;
    ASSERT_TRUE(holds(*t,
                      "return document.getElementById('ticket-total')?.textContent.replace(/\\s/g, "
                      "'') === arguments[0]",
                      Json::array({pounds(due)})));
    t->click("#print-bill");
    const auto bill = print(1);
    EXPECT_NE(bill.find("BILL - NOT A RECEIPT"), std::string::npos) << bill;
    EXPECT_NE(bill.find("Regular guest"), std::string::npos) << bill;
    EXPECT_EQ(bill.find("Fries"), std::string::npos) << "a voided line is not charged: " << bill;
    EXPECT_NE(bill.find(pounds(due).substr(2)), std::string::npos) << bill;

    // Split equally in two: the first half by card, the second in cash.
    const long long first = (due + 1) / 2, second = due - first;
    // The bill's print settled first, so the tap on Split meets a till that is not busy.
    ASSERT_TRUE(holds(*t, "return !document.querySelector('button.busy')"));
    t->click("#split");
    ASSERT_TRUE(holds(*t, "return document.querySelectorAll('#split-parts li').length === 2"));
    EXPECT_EQ(t->execute("return [...document.querySelectorAll('#split-parts .amount')]"
                         ".map((n) => n.textContent.replace(/\\s/g, ''))"),
              Json::array({pounds(first), pounds(second)}));
    screenshot(*t, "money-split.png");
    t->click("#split-ok");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('method-card')"));
    EXPECT_EQ(t->execute("return document.getElementById('pay-amount').value"),
              pounds(first).substr(2));
    t->click("#method-card");
    t->click("#confirm-payment");
    ASSERT_TRUE(
        holds(*t, "return /waiting/.test(document.getElementById('card-state')?.textContent)"));
    EXPECT_EQ(t->execute("return document.getElementById('card-give-up').hidden"), false);
    screenshot(*t, "money-pay-card.png");
    card.approve();
    ASSERT_TRUE(holds(*t, R"JS(
        return /2 of 2/.test(document.querySelector('.dialog h2')?.textContent)
          && document.getElementById('pay-amount')?.value === arguments[0];
    )JS",
                      Json::array({pounds(second).substr(2)})));
    const long long tendered = (second / 1000 + 1) * 1000;
    for (char digit : std::to_string(tendered))
        t->click(std::string(".keypad [data-key='") + digit + "']");
    ASSERT_TRUE(holds(*t,
                      "return document.getElementById('change-due').textContent.replace(/\\s/g, "
                      "'').includes(arguments[0])",
                      Json::array({"Changedue:" + pounds(tendered - second)})));
    screenshot(*t, "money-pay.png");
    t->click("#confirm-payment");
    // One receipt per part, each with its amount and method; the cash part with the cash given
    // and the change.
    const auto card_receipt = print(2), cash_receipt = print(3);
    for (const auto& receipt : {card_receipt, cash_receipt}) {
        EXPECT_NE(receipt.find("TOTAL"), std::string::npos) << receipt;
        EXPECT_EQ(receipt.find("BILL - NOT A RECEIPT"), std::string::npos) << receipt;
    }
    EXPECT_NE(card_receipt.find("Part 1/2: " + pounds(first) + "\nPayment: Card\n"), std::string::npos)
        << card_receipt;
    EXPECT_EQ(card_receipt.find("Cash given"), std::string::npos) << card_receipt;
    EXPECT_NE(cash_receipt.find("Part 2/2: " + pounds(second) + "\nPayment: Cash\nCash given: " +
                                pounds(tendered) + "\nChange: " + pounds(tendered - second) + "\n"),
              std::string::npos)
        << cash_receipt;
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders.length === 0"));
    const auto order = t->invoke("get_orders")["ok"][0];
    EXPECT_EQ(order["status"], "Served");
    const auto id = order["id"].get<std::string>();
    const auto money = t->invoke("list_order_money", {{"orderIds", {id}}})["ok"][0];
    EXPECT_EQ(money["paidMinor"], due);
    EXPECT_EQ(money["remainingMinor"], 0);
    ASSERT_EQ(money["payments"].size(), 2u) << money.dump();
    EXPECT_EQ(money["payments"][0]["method"], "card_cloud");
    EXPECT_EQ(money["payments"][0]["amountMinor"], first);
    EXPECT_EQ(money["payments"][0]["cardReference"], "pr-1");
    EXPECT_EQ(money["payments"][1]["method"], "cash");
    EXPECT_EQ(money["payments"][1]["changeMinor"], tendered - second);
    EXPECT_EQ(t->execute("return localStorage.getItem('qrn.till.card')"), "[]")
        << "the approved card payment is no longer pending once stored";

    // Paid today: a copy of the receipt, then the cola refunded from the drawer.
    t->click("#paid-today");
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('[data-reprint]')"));
    t->click("[data-reprint]");
    const auto copy = print(4);
    EXPECT_NE(copy.find("COPY"), std::string::npos) << copy;
    close_dialog(*t);
    t->click("#paid-today");
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('[data-refund]')"));
    t->click("[data-refund]");
    test::give_staff_pin(*t);
    t->click("button[data-method='cash']");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('adjust-value')"));
    t->execute("document.getElementById('adjust-value').value = arguments[0]",
               Json::array({pounds(cola).substr(2)}));
    t->click("[data-reason='quality']");
    t->click("#reason-ok");
    ASSERT_TRUE(test::wait_until([&] {
        return t->invoke("list_order_money", {{"orderIds", {id}}})["ok"][0]["paidMinor"] ==
               due - cola;
    }));

    // The cash-up: float + cash kept (the change went back) - the cash refund.
    const long long expected = float_minor + second - cola;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('cash-expected')"));
    EXPECT_EQ(
        t->execute(
            "return document.getElementById('cash-expected').textContent.replace(/\\s/g, '')"),
        pounds(expected));
    t->execute(
        "const c = document.getElementById('cash-counted'); c.value = arguments[0];"
        "c.dispatchEvent(new Event('input'));",
        Json::array({pounds(expected).substr(2)}));
    EXPECT_TRUE(
        holds(*t,
              "return document.getElementById('cash-difference').textContent.replace(/\\s/g, '')"
              ".endsWith('difference£0.00')"));
    screenshot(*t, "money-cash-up.png");
    t->click("#close-day");
    const auto report = print(5);
    EXPECT_NE(report.find("DAY-END REPORT"), std::string::npos) << report;
    const auto day = t->invoke("get_cash_up")["ok"]["last"];
    ASSERT_TRUE(day.is_object()) << day.dump();
    EXPECT_EQ(day["cash"]["expectedMinor"], expected);
    EXPECT_EQ(day["cash"]["changeMinor"], tendered - second);
    EXPECT_EQ(day["cash"]["refundsMinor"], cola);
    EXPECT_EQ(day["differenceMinor"], 0);
    EXPECT_EQ(day["salesMinor"], due - cola);
    Json by_method = Json::object();
    for (const auto& m : day["methods"]) by_method[m["method"].get<std::string>()] = m;
    EXPECT_EQ(by_method["card_cloud"]["amountMinor"], first);
    EXPECT_EQ(by_method["cash"]["amountMinor"], second);
    Json kinds = Json::object();
    for (const auto& a : day["adjustments"]) kinds[a["kind"].get<std::string>()] = a["amountMinor"];
    EXPECT_EQ(kinds, Json({{"discount", discount}, {"void", fries}}));
    ASSERT_EQ(day["refunds"].size(), 1u);
    EXPECT_EQ(day["refunds"][0]["method"], "cash");
    EXPECT_EQ(day["refunds"][0]["amountMinor"], cola);
}

}  // namespace
}  // namespace qrn
