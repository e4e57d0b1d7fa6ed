// The till's money side through one service in the real windows: a line voided after sending
// (struck on the kitchen), a bill discount, the bill printed, the bill split in two and paid half
// by card through a loopback card service and half in cash with a tip, a reprint, a refund, and
// the day's cash-up against sums worked out here; then a second day in Turkish and lira. Every
// amount is typed key by key in the station's own marks ("1,234.50" in English, "500,00" in
// Turkish), as staff type them. Screenshots go to <build>/gui-artefacts/.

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

// An amount as an English till shows it: "£1,234.50".
std::string pounds(long long minor) {
    std::string digits = std::to_string(minor / 100), grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    char cents[8];
    std::snprintf(cents, sizeof cents, ".%02lld", std::llabs(minor % 100));
    return "£" + grouped + cents;
}

// An amount as a Turkish till shows it: "₺1.234,50".
std::string lira(long long minor) {
    const long long whole = minor / 100;
    std::string digits = std::to_string(whole), grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    char cents[8];
    std::snprintf(cents, sizeof cents, ",%02lld", std::llabs(minor % 100));
    return "₺" + grouped + cents;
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

    // Types `text` into the field key by key, as staff do (after emptying it).
    static void type_into(WebDriverSession& t, const std::string& css, const std::string& text) {
        t.execute("const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input'));",
                  Json::array({css}));
        if (text.empty()) return;
        t.click(css);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < text.size();) {
            // One key per character (UTF-8 sequences kept whole).
            const auto c = static_cast<unsigned char>(text[i]);
            const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            keys.push_back(text.substr(i, n));
            i += n;
        }
        t.press_keys(keys);
    }

    // What the money field read, in minor units (null while it refuses the text).
    static Json field_minor(WebDriverSession& t, const std::string& id) {
        return t.execute("const m = document.getElementById(arguments[0])?.dataset.minor;"
                         "return m === undefined ? null : Number(m)",
                         Json::array({id}));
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

    // The day opens with a float of 1,234.50, typed with the English marks; a text the till
    // cannot read is refused in words and opens nothing.
    const long long float_minor = 123450;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('open-day')"));
    type_into(*t, "#cash-float", "12,5");
    EXPECT_EQ(field_minor(*t, "cash-float"), nullptr);
    t->click("#open-day");
    EXPECT_TRUE(holds(*t, "return /\"\\.\".*12\\.5\\b/.test(document.getElementById('cash-float-refused')?.textContent)"));
    EXPECT_EQ(t->invoke("get_cash_up")["ok"]["open"], false);
    type_into(*t, "#cash-float", "1,234.50");
    EXPECT_EQ(field_minor(*t, "cash-float"), float_minor);
    EXPECT_EQ(t->execute("return document.getElementById('cash-float-read').textContent.replace(/\\s/g, '')"),
              "=£1,234.50");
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
    t->execute("document.getElementById('adjust-percent').checked = false;");
    type_into(*t, "#adjust-value", "1.00");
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
    // The guest leaves a tip of 1.50 on the cash and hands over whole pounds, tapped on the keypad.
    const long long tip = 150;
    type_into(*t, "#pay-tip", "1.50");
    EXPECT_EQ(field_minor(*t, "pay-tip"), tip);
    const long long tendered = ((second + tip) / 1000 + 1) * 1000;
    for (char digit : std::to_string(tendered / 100))
        t->click(std::string(".keypad [data-key='") + digit + "']");
    EXPECT_EQ(field_minor(*t, "pay-tendered"), tendered);
    ASSERT_TRUE(holds(*t,
                      "return document.getElementById('change-due').textContent.replace(/\\s/g, "
                      "'').includes(arguments[0])",
                      Json::array({"Changedue:" + pounds(tendered - second - tip)})));
    screenshot(*t, "money-pay.png");
    t->click("#confirm-payment");
    // One receipt per part, each with its amount and method; the cash part with the cash handed
    // over (the tip in it) and the change.
    const auto card_receipt = print(2), cash_receipt = print(3);
    for (const auto& receipt : {card_receipt, cash_receipt}) {
        EXPECT_NE(receipt.find("TOTAL"), std::string::npos) << receipt;
        EXPECT_EQ(receipt.find("BILL - NOT A RECEIPT"), std::string::npos) << receipt;
    }
    EXPECT_NE(card_receipt.find("Part 1/2: " + pounds(first) + "\nPayment: Card\n"), std::string::npos)
        << card_receipt;
    EXPECT_EQ(card_receipt.find("Cash given"), std::string::npos) << card_receipt;
    EXPECT_NE(cash_receipt.find("Part 2/2: " + pounds(second) + "\nPayment: Cash\nCash given: " +
                                pounds(tendered) + "\nChange: " + pounds(tendered - second - tip) + "\n"),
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
    EXPECT_EQ(money["payments"][1]["changeMinor"], tendered - second - tip);
    EXPECT_EQ(money["payments"][1]["tipMinor"], tip);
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
    // More than is left of the payment is refused, naming what can be refunded.
    type_into(*t, "#adjust-value", pounds(second + 1).substr(2));
    EXPECT_TRUE(holds(*t, "return document.getElementById('adjust-value-read').textContent === arguments[0]",
                      Json::array({"At most " + pounds(second) + " can be refunded."})));
    t->click("#reason-ok");
    EXPECT_TRUE(holds(*t, "return !!document.getElementById('adjust-value')"));
    type_into(*t, "#adjust-value", pounds(cola).substr(2));
    t->click("[data-reason='quality']");
    t->click("#reason-ok");
    ASSERT_TRUE(test::wait_until([&] {
        return t->invoke("list_order_money", {{"orderIds", {id}}})["ok"][0]["paidMinor"] ==
               due - cola;
    }));

    // The cash-up: float + cash kept (the change went back) - the cash refund.
    const long long expected = float_minor + second + tip - cola;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('cash-expected')"));
    EXPECT_EQ(
        t->execute(
            "return document.getElementById('cash-expected').textContent.replace(/\\s/g, '')"),
        pounds(expected));
    // Counted as a total with the grouping mark: "1,2xx.yy".
    type_into(*t, "#cash-counted", pounds(expected).substr(2));
    EXPECT_EQ(field_minor(*t, "cash-counted"), expected);
    EXPECT_TRUE(
        holds(*t,
              "return document.getElementById('cash-difference').textContent.replace(/\\s/g, '')"
              ".endsWith('difference£0.00')"));
    screenshot(*t, "money-cash-up.png");
    for (auto [w, h] : {std::pair{1280, 800}, std::pair{800, 600}}) {
        t->set_window_rect(0, 0, w, h);
        EXPECT_TRUE(holds(*t, "return innerWidth === arguments[0]", Json::array({w})));
        screenshot(*t, "money-cash-up-en-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    }
    t->set_window_rect(0, 0, 1024, 768);
    t->click("#close-day");
    const auto report = print(5);
    EXPECT_NE(report.find("DAY-END REPORT"), std::string::npos) << report;
    const auto day = t->invoke("get_cash_up")["ok"]["last"];
    ASSERT_TRUE(day.is_object()) << day.dump();
    EXPECT_EQ(day["cash"]["expectedMinor"], expected);
    EXPECT_EQ(day["cash"]["changeMinor"], tendered - second - tip);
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

    // A second day in Turkish and lira, on the same till: the float, a tip and the count typed
    // with the Turkish marks, the drawer counted in the lira's own notes and coins.
    ASSERT_TRUE(holds(*t, "return !document.querySelector('.dialog, .backdrop')"));
    t->execute("for (const b of document.querySelectorAll('.banner')) b.remove()");
    t->click("#open-settings");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('setting-currency')"));
    t->execute(
        "document.getElementById('setting-language').value = 'tr';"
        "document.getElementById('setting-currency').value = 'TRY';"
        "window.qrnBeforeReload = true;");
    t->click("#save-settings");
    ASSERT_TRUE(holds(*t, "return !window.qrnBeforeReload && document.documentElement.lang === 'tr'"));
    ASSERT_TRUE(test::ready(*t));
    const long long float_tr = 50000;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('open-day')"));
    type_into(*t, "#cash-float", "500,00");
    EXPECT_EQ(field_minor(*t, "cash-float"), float_tr);
    EXPECT_EQ(t->execute("return document.getElementById('cash-float-read').textContent.replace(/\\s/g, '')"),
              "=" + lira(float_tr));
    t->click("#open-day");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('cash-expected')"));
    close_dialog(*t);

    // A cola at table 4, paid in cash with a tip of 0,50: a dot is not the Turkish decimal
    // mark, so "5.00" is refused (Pay stays off); the keypad types "5,0".
    t->click("#view-floor");
    t->click(".table-tile[data-table='4']");
    t->click(".product[data-name='Cola']");
    t->click("#send");
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders.length === 1"));
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('#pay:not([disabled])')"));
    t->click("#pay");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('pay-tip')"));
    const long long tip_tr = 50;
    type_into(*t, "#pay-tip", "0,50");
    EXPECT_EQ(field_minor(*t, "pay-tip"), tip_tr);
    type_into(*t, "#pay-tendered", "5.00");
    EXPECT_EQ(field_minor(*t, "pay-tendered"), nullptr);
    EXPECT_TRUE(holds(*t, "return document.getElementById('confirm-payment').disabled"
                          " && /5,00/.test(document.getElementById('pay-tendered-read').textContent)"));
    type_into(*t, "#pay-tendered", "");
    for (const char* key : {"5", "decimal", "0"})
        t->click(std::string(".keypad [data-key='") + key + "']");
    EXPECT_EQ(t->execute("return document.getElementById('pay-tendered').value"), "5,0");
    const long long tendered_tr = 500;
    EXPECT_TRUE(holds(*t,
                      "return document.getElementById('change-due').textContent.replace(/\\s/g, '')"
                      ".includes(arguments[0])",
                      Json::array({"Paraüstü:" + lira(tendered_tr - cola - tip_tr)})));
    screenshot(*t, "money-pay-tr.png");
    t->click("#confirm-payment");
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders.length === 0"));

    // The count: a total typed with the English mark is refused; counted by notes and coins
    // instead (the lira's: ₺200 and ₺100 notes, no ₺2 coin).
    const long long expected_tr = float_tr + cola + tip_tr;
    t->click("#cash-up-open");
    test::give_staff_pin(*t);
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('cash-expected')"));
    EXPECT_EQ(
        t->execute("return document.getElementById('cash-expected').textContent.replace(/\\s/g, '')"),
        lira(expected_tr));
    EXPECT_EQ(t->execute("return [...document.querySelectorAll('.denominations input')].map((i) => Number(i.dataset.minor))"),
              Json::array({20000, 10000, 5000, 2000, 1000, 500, 100, 50, 25, 10, 5}));
    std::string dotted = lira(expected_tr).substr(std::string("₺").size());
    dotted = dotted.substr(0, dotted.size() - 3) + "." + dotted.substr(dotted.size() - 2);
    type_into(*t, "#cash-counted", dotted);
    EXPECT_EQ(field_minor(*t, "cash-counted"), nullptr) << dotted;
    EXPECT_EQ(t->execute("return document.getElementById('cash-difference').dataset.state"), "refused");
    type_into(*t, "#cash-counted", "");
    long long left = expected_tr;
    Json counts = Json::array();
    for (long long note : {20000, 10000, 5000, 2000, 1000, 500, 100, 50, 25, 10, 5}) {
        const long long n = left / note;
        left -= n * note;
        if (!n) continue;
        type_into(*t, ".denominations input[data-minor='" + std::to_string(note) + "']", std::to_string(n));
        counts.push_back({{"minor", note}, {"count", n}});
    }
    ASSERT_EQ(left, 0);
    EXPECT_TRUE(holds(*t,
                      "return document.getElementById('cash-difference').textContent.replace(/\\s/g, '')"
                      ".endsWith('fark' + arguments[0])",
                      Json::array({lira(0)})));
    for (auto [w, h] : {std::pair{1280, 800}, std::pair{800, 600}}) {
        t->set_window_rect(0, 0, w, h);
        EXPECT_TRUE(holds(*t, "return innerWidth === arguments[0]", Json::array({w})));
        screenshot(*t, "money-cash-up-tr-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    }
    t->click("#close-day");
    ASSERT_TRUE(test::wait_until([&] { return t->invoke("get_cash_up")["ok"]["open"] == false; }));
    const auto day_tr = t->invoke("get_cash_up")["ok"]["last"];
    ASSERT_TRUE(day_tr.is_object()) << day_tr.dump();
    EXPECT_EQ(day_tr["floatMinor"], float_tr);
    EXPECT_EQ(day_tr["cash"]["expectedMinor"], expected_tr);
    EXPECT_EQ(day_tr["countedMinor"], expected_tr);
    EXPECT_EQ(day_tr["differenceMinor"], 0);
    EXPECT_EQ(day_tr["denominations"], counts);
}

}  // namespace
}  // namespace qrn
