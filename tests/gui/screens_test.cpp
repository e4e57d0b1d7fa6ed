// The kitchen, customer displays, console and kiosk at the screen sizes restaurants use (800x600
// up to 1920x1080), in English and in Turkish (the till's own: till_screens_test.cpp). Each
// screen is measured as the page renders it (nothing scrolls sideways, no two texts overlap), and
// kept as a screenshot at 1280x800 and 800x600 for people to read.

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

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{800, 600}, {1024, 768}, {1280, 800}, {1920, 1080}};

std::string size_name(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

class Screens : public ::testing::TestWithParam<std::string> {
  protected:
    XSession x{1920, 1080};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::string lang() const { return GetParam().substr(0, 2); }

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode,
                                              const XSession& on) {
        std::filesystem::create_directories(dir / name);
        auto s = std::make_unique<WebDriverSession>(
            on, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            WebDriverSession::Env{{"LANGUAGE", GetParam()}});
        EXPECT_TRUE(test::ready(*s)) << name;
        return s;
    }

    // The current screen of `s` at every size; `what` names it in failures and screenshots.
    void measure(WebDriverSession& s, const std::string& what) {
        for (auto size : kSizes) {
            s.set_window_rect(0, 0, size.width, size.height);
            // Until the page has its new width (the frame takes a few pixels).
            EXPECT_TRUE(holds(s,
                              "return innerWidth <= arguments[0] && innerWidth > arguments[0] - 64",
                              Json::array({size.width})))
                << what;
            check(s, what, size);
        }
    }

    void check(WebDriverSession& s, const std::string& what, Size size) {
        s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));");
        auto faults = test::layout_faults(s);
        EXPECT_TRUE(faults["sideways"].empty()) << what << " at " << size_name(size) << " ("
                                                << lang() << "): " << faults["sideways"].dump();
        EXPECT_TRUE(faults["overlaps"].empty()) << what << " at " << size_name(size) << " ("
                                                << lang() << "): " << faults["overlaps"].dump();
        if ((size.width == 1280 && size.height == 800) || (size.width == 800 && size.height == 600))
            test::screenshot(s, "screen-" + what + "-" + lang() + "-" + size_name(size) + ".png");
    }

    // A till with the sample menu and floor that runs the station network.
    std::unique_ptr<WebDriverSession> till() {
        auto t = station("till", "pos", x);
        t->set_window_rect(0, 0, 1280, 800);
        EXPECT_TRUE(holds(*t, "return !!document.getElementById('load-sample')"));
        t->click("#load-sample");
        EXPECT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
        return t;
    }

    static void order(WebDriverSession& t, int table, const std::vector<std::string>& items) {
        auto before = t.execute("return qrnTill.state.orders.length").get<int>();
        t.click("#view-floor");
        t.click(".table-tile[data-table='" + std::to_string(table) + "']");
        for (const auto& item : items) t.click(".product[data-name='" + item + "']");
        t.click("#send");
        EXPECT_TRUE(holds(t, "return qrnTill.state.orders.length === arguments[0]",
                          Json::array({before + 1})));
    }
};

TEST_P(Screens, KitchenWithTwelveCardsAndEmpty) {
    {
        auto t = till();
        auto k = station("kitchen", "kitchen", x);
        measure(*k, "kitchen-empty");
        for (int i = 0; i < 12; ++i) order(*t, 1 + i % 6, {"Burger", "Fries", "Cola"});
        EXPECT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 12"));
        measure(*k, "kitchen");
    }
}

TEST_P(Screens, CustomerDisplayAndCollectionBoard) {
    auto t = till();
    t->click("#customer-display");
    ASSERT_TRUE(t->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(test::ready(*t));
    measure(*t, "customer-idle");
    ASSERT_TRUE(t->switch_to_url_ending("index.html"));
    t->click(".table-tile[data-table='1']");
    for (const char* item : {"Burger", "Fries", "Cola"})
        t->click(".product[data-name='" + std::string(item) + "']");
    ASSERT_TRUE(t->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(holds(*t, "return document.querySelectorAll('#customer-lines li').length === 3"));
    measure(*t, "customer-order");

    auto b = station("board", "customer", x);
    measure(*b, "board");
}

TEST_P(Screens, Console) {
    auto m = station("console", "manager", x);
    test::give_staff_pin(*m);
    EXPECT_TRUE(test::ready(*m));
    auto sections = m->execute(
                         "return [...document.querySelectorAll('button[data-section]')]"
                         ".map((b) => b.dataset.section)")
                        .get<std::vector<std::string>>();
    ASSERT_FALSE(sections.empty());
    for (const auto& section : sections) {
        m->click("button[data-section='" + section + "']");
        EXPECT_TRUE(
            holds(*m, "return qrnManager.section === arguments[0]", Json::array({section})));
        measure(*m, "console-" + section);
    }
}

// The kiosk fills whatever screen it is on: one screen of each size.
TEST_P(Screens, Kiosk) {
    std::vector<std::pair<std::string, Json>> menu;
    for (const auto& [name, price, category] :
         {std::tuple{"Burger", 12.0, "Mains"}, {"Fries", 3.5, "Mains"}, {"Cola", 2.5, "Drinks"}})
        menu.emplace_back(
            "save_product",
            Json{{"product", {{"name", name}, {"price", price}, {"category", category}}}});
    std::filesystem::create_directories(dir / "kiosk");
    test::headless_calls(dir / "kiosk", menu);
    for (auto size : kSizes) {
        XSession screen(size.width, size.height);
        auto k = station("kiosk", "kiosk", screen);
        k->execute(
            "localStorage.setItem('qrn.settings', JSON.stringify("
            "{cardPayment: 'terminal', terminalId: '04B8_0202'}))");
        k->navigate(k->current_url());
        ASSERT_TRUE(
            holds(*k, "return !!window.qrnKiosk?.started && qrnKiosk.state.products.length === 3"));
        // Card payment taken as ready: these screens are the guest's road, not the payment's.
        k->execute(
            "qrnKiosk.state.payment = {ready: true, method: 'terminal'};"
            "qrnKiosk.state.screen = 'start'; qrnKiosk.render();");
        check(*k, "kiosk-start", size);
        k->click("#eat-in");
        ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'menu'"));
        k->click(".kiosk-cat[data-category='Mains']");
        k->click(".kiosk-product");
        check(*k, "kiosk-menu", size);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Screens, ::testing::Values("en_GB", "tr_TR"),
                         [](const auto& info) {
                             return info.param == "tr_TR" ? std::string("Turkish")
                                                          : std::string("English");
                         });

}  // namespace
}  // namespace qrn
