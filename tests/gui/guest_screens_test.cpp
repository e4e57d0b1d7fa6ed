// What guests read, in English and Turkish at every screen size: the kiosk (start, menu with a
// cart, an item's options, paying, the call number, "order at the counter"), the customer display
// (welcome, the order, the cash given, thanks) and the collection board, each measured as the
// page renders it (nothing scrolls sideways, no texts overlap, the button that moves the guest on
// is on the screen), with screenshots at 1280x800 and 800x600. A kiosk guest's language choice
// lasts for their order only.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gui/gui_session.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::WebDriverSession;
using test::XSession;

class GuestScreens : public ::testing::TestWithParam<std::string> {
  protected:
    test::TempDir dir;

    std::string lang() const { return GetParam().substr(0, 2); }

    // A kiosk on a screen of `size` with a menu of long names, card payment taken as ready
    // (these screens are the guest's road, not the payment's).
    std::unique_ptr<WebDriverSession> kiosk(const XSession& screen) {
        auto k = std::make_unique<WebDriverSession>(
            screen, dir.path(), dir.path(), std::vector<std::string>{"--mode=kiosk"},
            WebDriverSession::Env{{"LANGUAGE", GetParam()}});
        EXPECT_TRUE(test::ready(*k));
        k->execute(
            "localStorage.setItem('qrn.settings', JSON.stringify({cardPayment: 'terminal', "
            "terminalId: '04B8_0202', restaurantName: 'Lokanta Kardeşler Ocakbaşı'}))");
        k->navigate(k->current_url());
        EXPECT_TRUE(test::ready(*k));
        EXPECT_TRUE(holds(*k, "return qrnKiosk.state.products.length === 4"));
        k->execute(
            "qrnKiosk.state.payment = {ready: true, method: 'terminal'};"
            "qrnKiosk.state.screen = 'start'; qrnKiosk.render();");
        return k;
    }

    // The current screen of a windowed station at every size.
    void measure(WebDriverSession& s, const std::string& what) {
        for (auto size : test::kScreenSizes) {
            s.set_window_rect(0, 0, size.width, size.height);
            // Until the page has its new width (the frame takes a few pixels).
            EXPECT_TRUE(holds(s,
                              "return innerWidth <= arguments[0] && innerWidth > arguments[0] - 64",
                              Json::array({size.width})))
                << what;
            check(s, what, size);
        }
    }

    void check(WebDriverSession& s, const std::string& what, test::ScreenSize size,
               const std::string& next = "") {
        const auto name = what + " at " + std::to_string(size.width) + "x" +
                          std::to_string(size.height) + " (" + lang() + ")";
        s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));");
        auto faults = test::layout_faults(s);
        EXPECT_TRUE(faults["sideways"].empty()) << name << ": " << faults["sideways"].dump();
        EXPECT_TRUE(faults["overlaps"].empty()) << name << ": " << faults["overlaps"].dump();
        // The page never scrolls: a button below the window's edge cannot be reached.
        if (!next.empty()) {
            EXPECT_TRUE(
                s.execute(
                     "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "return r.height > 0 && r.bottom <= innerHeight && r.right <= innerWidth;",
                     Json::array({next}))
                    .get<bool>())
                << name << ": " << next << " is off the screen";
        }
        if (size.width == 1280 || size.width == 800)
            test::screenshot(s, what + "-" + lang() + "-" + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + ".png");
    }
};

TEST_P(GuestScreens, EveryKioskScreenFitsEverySize) {
    std::vector<std::pair<std::string, Json>> menu;
    for (const auto& [name, price, category] :
         {std::tuple{"Izgara Köfte Porsiyonu", 245.0, "Ana Yemekler"},
          {"Patates Kızartması", 85.0, "Ana Yemekler"},
          {"Double Cheeseburger Deluxe", 310.0, "Ana Yemekler"},
          {"Ayran", 35.0, "Soğuk İçecekler"}})
        menu.emplace_back(
            "save_product",
            Json{{"product", {{"name", name}, {"price", price}, {"category", category}}}});
    test::headless_calls(dir.path(), menu);
    for (auto size : test::kScreenSizes) {
        XSession screen(size.width, size.height);
        auto k = kiosk(screen);
        check(*k, "kiosk-start", size, "#take-away");
        k->click("#take-away");
        ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'menu'"));
        // Three lines, one of them twice.
        k->click(".kiosk-product");
        k->click(".kiosk-product");
        k->execute("document.querySelectorAll('.kiosk-product')[2].click()");
        k->click(".kiosk-cat[data-category='Soğuk İçecekler']");
        k->click(".kiosk-product");
        ASSERT_TRUE(holds(*k, "return qrnKiosk.state.lines.length === 3"));
        check(*k, "kiosk-menu", size, "#pay");
        k->click(".kiosk-options");
        ASSERT_TRUE(holds(*k, "return !!document.getElementById('add-item')"));
        check(*k, "kiosk-item", size, "#add-item");
        // Paying, with the words the kiosk shows while the terminal works.
        k->execute(
            "import('./shared/i18n.js').then(({t}) => {"
            "  Object.assign(qrnKiosk.state, {item: null, screen: 'paying', message: "
            "t('kiosk.paying.follow')});"
            "  qrnKiosk.render(); })");
        ASSERT_TRUE(
            holds(*k, "return !!document.querySelector('#paying [role=status]')?.textContent"));
        check(*k, "kiosk-paying", size, "#paying [role=status]");
        k->execute(
            "qrnKiosk.state.done = {order: {id: 'o1', number: '20260102-0042', call: 512}, "
            "  eatIn: false, name: 'Şükrü', transaction: 't1'};"
            "qrnKiosk.state.screen = 'done'; qrnKiosk.render();");
        check(*k, "kiosk-done", size, "#new-order");
        k->execute(
            "qrnKiosk.state.payment = {ready: false, reason: 'notBuilt', "
            "  details: 'command process_terminal_payment not found'};"
            "qrnKiosk.state.screen = 'closed'; qrnKiosk.render();");
        check(*k, "kiosk-closed", size, "#retry-payment");
    }
}

// The customer display as its till feeds it (a message like the till's, in the page's channel),
// and the collection board with orders preparing and ready.
TEST_P(GuestScreens, CustomerDisplayAndBoardFitEverySize) {
    static constexpr const char* kFeed = R"JS(
      new BroadcastChannel('qrn-customer-display').postMessage({ ...arguments[0], at: Date.now() + 60000 });
    )JS";
    const Json lines = Json::array(
        {{{"quantity", 2}, {"name", "Izgara Köfte Porsiyonu (acılı, soğansız)"}, {"amount", 49000}},
         {{"quantity", 1}, {"name", "Patates Kızartması"}, {"amount", 8500}},
         {{"quantity", 12}, {"name", "Ayran"}, {"amount", 42000}}});
    const Json totals = {{"subtotal", 99500}, {"discount", 5000}, {"total", 94500}};
    // The till's own words and money, as a till of this language sends them.
    const std::string title = lang() == "tr" ? "Masa 12" : "Table 12";
    const std::string currency = lang() == "tr" ? "TRY" : "GBP";
    // One window, sized as each screen: these stations are windows, not the kiosk's full screen.
    XSession screen(1920, 1080);
    auto c = std::make_unique<WebDriverSession>(screen, dir.path(), dir.path(),
                                                std::vector<std::string>{"--mode=customer"},
                                                WebDriverSession::Env{{"LANGUAGE", GetParam()}});
    c->navigate(c->current_url() + "?mode=customer");
    ASSERT_TRUE(test::ready(*c));
    measure(*c, "customer-idle");
    c->execute(kFeed, Json::array({{{"kind", "order"},
                                    {"title", title},
                                    {"lines", lines},
                                    {"totals", totals},
                                    {"callNumber", "512"},
                                    {"currency", currency}}}));
    ASSERT_TRUE(holds(*c, "return document.querySelectorAll('#customer-lines li').length === 3"));
    measure(*c, "customer-order");
    c->execute(kFeed, Json::array({{{"kind", "tender"},
                                    {"total", 94500},
                                    {"tendered", 100000},
                                    {"change", 5500},
                                    {"currency", currency}}}));
    ASSERT_TRUE(holds(*c, "return document.querySelector('.c-change') !== null"));
    measure(*c, "customer-tender");
    c->execute(kFeed, Json::array({{{"kind", "paid"},
                                    {"title", title},
                                    {"lines", lines},
                                    {"totals", totals},
                                    {"tendered", 100000},
                                    {"change", 5500},
                                    {"currency", currency}}}));
    ASSERT_TRUE(holds(*c, "return !!document.getElementById('customer-change')"));
    measure(*c, "customer-paid");

    // The board: a station of its own, told of orders as the station network would.
    c->navigate(c->current_url().substr(0, c->current_url().find('?')));
    ASSERT_TRUE(test::ready(*c));
    c->execute(R"JS(
      const names = ['Şükrü', 'Ayşegül Çiçekçioğlu', '', 'Sam'];
      for (let i = 0; i < 14; i += 1) {
        qrnBoard.board.apply({ message_type: 'new_order', data: { id: `o${i}`, call_number: 500 + i,
          customer_name: names[i % 4], status: i < 6 ? 'ready' : 'pending', items: [] } });
      }
    )JS");
    ASSERT_TRUE(holds(*c, "return document.querySelectorAll('#board-ready li').length === 6"));
    measure(*c, "board");
}

// The guest picks the other language on the start screen; the kiosk speaks the station's again
// once it is back at its start (the guest started over, or walked away).
TEST_P(GuestScreens, AGuestsLanguageLastsUntilTheKioskIsBackAtItsStart) {
    test::headless_calls(
        dir.path(),
        {{"save_product",
          Json{{"product", {{"name", "Ayran"}, {"price", 35.0}, {"category", "Drinks"}}}}}});
    XSession screen(1280, 800);
    auto k = std::make_unique<WebDriverSession>(screen, dir.path(), dir.path(),
                                                std::vector<std::string>{"--mode=kiosk"},
                                                WebDriverSession::Env{{"LANGUAGE", GetParam()}});
    ASSERT_TRUE(test::ready(*k));
    k->execute(
        "localStorage.setItem('qrn.settings', JSON.stringify({cardPayment: 'terminal', "
        "terminalId: '04B8_0202', kioskIdleSeconds: 15}))");
    k->navigate(k->current_url());
    ASSERT_TRUE(test::ready(*k));
    k->execute(
        "qrnKiosk.state.payment = {ready: true, method: 'terminal'};"
        "qrnKiosk.state.screen = 'start'; qrnKiosk.render();");
    const std::string station = lang();
    const std::string guest = station == "en" ? "tr" : "en";
    const auto words = [&] {
        return k
            ->execute(
                "return [document.documentElement.lang, "
                "document.getElementById('eat-in').textContent,"
                " document.querySelector('.kiosk-lang[aria-pressed=true]').dataset.lang]")
            .get<std::vector<std::string>>();
    };
    const auto at_start = words();
    EXPECT_EQ(at_start[0], station);
    EXPECT_EQ(at_start[2], station);

    k->click(".kiosk-lang[data-lang='" + guest + "']");
    const auto chosen = words();
    EXPECT_EQ(chosen[0], guest);
    EXPECT_NE(chosen[1], at_start[1]) << "the start screen speaks the guest's language";
    // The whole order in the guest's language, money included.
    k->click("#eat-in");
    k->click(".kiosk-product");
    EXPECT_TRUE(holds(*k, "return document.getElementById('pay').textContent === arguments[0]",
                      Json::array({guest == "tr" ? "Kartla öde" : "Pay by card"})));
    EXPECT_EQ(k->execute("return document.documentElement.lang"), guest);

    // Start over: the next guest meets the station's language.
    k->click("#start-over");
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'start'"));
    EXPECT_EQ(words(), at_start);

    // Walked away mid-order: the idle return also brings the station's language back.
    k->click(".kiosk-lang[data-lang='" + guest + "']");
    k->click("#take-away");
    EXPECT_EQ(k->execute("return document.documentElement.lang"), guest);
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'start'", Json::array(),
                      std::chrono::seconds(40)));
    EXPECT_EQ(words(), at_start);
}

INSTANTIATE_TEST_SUITE_P(Languages, GuestScreens, ::testing::Values("en_GB", "tr_TR"),
                         [](const auto& info) {
                             return info.param == "tr_TR" ? std::string("Turkish")
                                                          : std::string("English");
                         });

}  // namespace
}  // namespace qrn
