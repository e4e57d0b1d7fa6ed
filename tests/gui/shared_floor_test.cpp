// One floor for every device: a till and a waiter's tablet as two hosts on loopback. The tablet
// takes the till's menu, orders for table 3; the till sees the table, adds a line and moves the
// guests to table 5 (both applied by the tablet, which owns the order), takes cash and prints the
// receipt; the kitchen follows.

#include <gtest/gtest.h>

#include <chrono>

#include "gui/gui_session.hpp"
#include "printing/capture.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

class SharedFloor : public ::testing::Test {
  protected:
    XSession x{1920, 780};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode,
                                              int left) {
        std::filesystem::create_directories(dir / name);
        auto s = std::make_unique<WebDriverSession>(
            x, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)});
        s->set_window_rect(left, 0, 960, 760);
        if (mode != "kitchen") {
            EXPECT_TRUE(test::ready(*s));
        }
        return s;
    }

    static Json orders(WebDriverSession& s) { return s.invoke("get_orders").at("ok"); }
};

TEST_F(SharedFloor, ATabletsOrderIsOnTheTillWhichAddsALineAndTakesTheCash) {
    test::TcpSink printer;
    auto t = station("till", "pos", 0);
    test::first_start(*t);
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
    t->click("#open-settings");
    test::give_staff_pin(*t);
    t->execute("document.getElementById('setting-receiptPrinterPort').value = arguments[0];",
               Json::array({"127.0.0.1:" + std::to_string(printer.port())}));
    t->click("#save-settings");

    // The tablet starts with no menu of its own and takes the till's, floor included.
    auto tab = station("tablet", "tablet", 960);
    ASSERT_TRUE(holds(*tab,
                      "return qrnTill.state.products.length > 0 && "
                      "!!document.querySelector(\".table-tile[data-table='3']\")"));
    EXPECT_FALSE(tab->execute("return !!document.getElementById('load-sample')").get<bool>());
    EXPECT_EQ(tab->invoke("get_catalogue")["ok"]["version"],
              t->invoke("get_catalogue")["ok"]["version"]);
    auto k = station("kitchen", "kitchen", 480);
    ASSERT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));

    // The waiter orders for table 3 on the tablet.
    tab->click(".table-tile[data-table='3']");
    tab->click(".product[data-name='Burger']");
    tab->click(".product[data-name='Cola']");
    tab->click("#send");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(holds(*t,
                      "const tile = document.querySelector(\".table-tile[data-table='3']\");"
                      "return tile.dataset.state === 'sent' && "
                      "/14\\.50/.test(tile.querySelector('.tile-total')?.textContent)"));
    std::printf("[figure] tablet Send to the till's floor showing table 3: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - sent)
                                           .count()));
    screenshot(*t, "shared-floor-till.png");
    ASSERT_EQ(orders(*tab).size(), 1u);
    const auto id = orders(*tab)[0]["id"].get<std::string>();
    EXPECT_TRUE(orders(*t).empty()) << "the till shows the order; the tablet keeps it";

    t->click("#view-orders");
    EXPECT_TRUE(
        holds(*t,
              "return document.querySelectorAll('.order-row').length === 1 && "
              "/Table 3 · on a tablet/.test(document.querySelector('.order-row').textContent)"));
    t->click("#view-floor");

    // The till adds fries to that order: asked of the tablet, pending until it answers.
    t->click(".table-tile[data-table='3']");
    t->click(".product[data-name='Fries']");
    t->click("#send");
    EXPECT_TRUE(holds(*t, "return qrnTill.state.pending.list.length === 0"));
    ASSERT_TRUE(test::wait_until([&] { return orders(*tab)[0]["items"].size() == 3; }));
    EXPECT_EQ(orders(*tab)[0]["total"], 18.0) << "burger 12.00 + cola 2.50 + fries 3.50";
    EXPECT_TRUE(orders(*t).empty()) << "still one order, on its owner";
    EXPECT_TRUE(
        holds(*k, "return /Fries/.test(document.querySelector('.ticket-card')?.innerText)"));
    EXPECT_EQ(k->execute("return document.querySelectorAll('.ticket-card').length"), 1);
    screenshot(*t, "shared-floor-added.png");

    // The guests move to table 5: the tablet, which owns the order, moves it.
    t->click("#view-floor");
    t->click(".table-tile[data-table='3']");
    t->click("#move");
    t->click("[data-move-to='5']");
    ASSERT_TRUE(test::wait_until([&] { return orders(*tab)[0]["table_number"] == 5; }));
    EXPECT_TRUE(holds(*t, "return qrnTill.state.pending.list.length === 0"));
    t->click("#view-floor");
    EXPECT_TRUE(
        holds(*t, R"(const tile = (n) => document.querySelector(`.table-tile[data-table='${n}']`);
                             return tile(3).dataset.state === 'free' && tile(5).dataset.state === 'sent')"));

    // Cash at the till: the tablet closes the order, the receipt prints at the till.
    t->click(".table-tile[data-table='5']");
    t->click("#pay");
    for (const char* key : {"2", "0"})
        t->click(std::string(".keypad [data-key='") + key + "']");
    EXPECT_TRUE(holds(
        *t,
        "return /Change due: .*2\\.00/.test(document.getElementById('change-due').textContent)"));
    t->click("#confirm-cash");
    auto prints = printer.wait_for(1);
    ASSERT_EQ(prints.size(), 1u);
    for (const char* text : {"Burger", "Cola", "Fries", "TOTAL"})
        EXPECT_NE(prints[0].find(text), std::string::npos) << text;
    ASSERT_TRUE(test::wait_until([&] { return orders(*tab)[0]["status"] == "Served"; }));
    EXPECT_EQ(orders(*tab)[0]["id"], id);
    EXPECT_EQ(orders(*tab)[0]["items"].size(), 3u);
    // The owner's store has the payment too.
    auto money = tab->invoke("list_order_money", {{"orderIds", Json::array({id})}}).at("ok");
    ASSERT_EQ(money.size(), 1u);
    ASSERT_EQ(money[0]["payments"].size(), 1u) << money.dump();
    EXPECT_EQ(money[0]["payments"][0]["method"], "cash");
    EXPECT_EQ(money[0]["payments"][0]["amountMinor"], 1800);
    EXPECT_EQ(money[0]["payments"][0]["changeMinor"], 200);
    EXPECT_EQ(money[0]["remainingMinor"], 0);
    EXPECT_TRUE(orders(*t).empty());
    tab->click("#view-floor");
    for (auto* s : {t.get(), tab.get()})
        EXPECT_TRUE(holds(*s,
                          "return document.querySelector(\".table-tile[data-table='5']\")"
                          ".dataset.state === 'free'"));
    EXPECT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 0"));
    EXPECT_TRUE(holds(*t, "return qrnTill.state.pending.list.length === 0"));
    screenshot(*tab, "shared-floor-tablet-paid.png");
}

}  // namespace
}  // namespace qrn
