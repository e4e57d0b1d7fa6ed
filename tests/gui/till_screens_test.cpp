// The till in each language: an order walked by taps to the kitchen (the same dish tapped twice
// is one line of two on the ticket and on the kitchen's card), then the floor, order entry, the
// pay screen and the open orders measured at every screen size (nothing scrolls sideways, no
// texts overlap), with two notices showing (food ready, a printer that does not answer): they
// fold into one row, and Send, Pay and at least five lines of the ticket stay in sight.
// Screenshots of each screen go to <build>/gui-artefacts/.

#include <gtest/gtest.h>

#include <ostream>

#include "gui/gui_session.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

struct Language {
    std::string locale;               // as the system gives it
    std::string code;                 // the page's language
    std::string floor;                // the floor tab's words
    std::string burger, fries, cola;  // the sample menu's dishes in this language
    friend void PrintTo(const Language& l, std::ostream* os) { *os << l.locale; }
};

class TillScreens : public ::testing::TestWithParam<Language> {
  protected:
    XSession x{1920, 1080};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode) {
        std::filesystem::create_directories(dir / name);
        return std::make_unique<WebDriverSession>(
            x, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            WebDriverSession::Env{{"LANGUAGE", GetParam().locale}});
    }
};

// Clicks, then waits for what the click draws.
void tap(WebDriverSession& s, const std::string& css, const std::string& until) {
    s.click(css);
    EXPECT_TRUE(holds(s, "return " + until)) << css << " → " << until;
}

TEST_P(TillScreens, AnOrderReachesTheKitchenAndEveryScreenFitsEverySize) {
    const auto& lang = GetParam();
    auto t = station("till", "pos");
    t->set_window_rect(0, 0, 1280, 800);
    ASSERT_TRUE(test::ready(*t));
    auto k = station("kitchen", "kitchen");
    k->set_window_rect(1280, 0, 640, 800);
    ASSERT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));
    EXPECT_EQ(t->execute("return document.documentElement.lang"), lang.code);
    EXPECT_EQ(t->execute("return document.getElementById('view-floor').textContent"), lang.floor);
    test::first_start(*t);
    ASSERT_TRUE(test::ready(*t));

    // Three taps for the dishes, one for the table, one to send.
    auto taps = t->execute("return qrnTill.stats.taps").get<int>();
    tap(*t, ".table-tile[data-table='1']", "!!document.querySelector('.product')");
    for (const auto& dish : {lang.burger, lang.fries, lang.burger})
        t->click(".product[data-name='" + dish + "']");
    EXPECT_EQ(
        t->execute(
            "return [...document.querySelectorAll('#lines .line')].map((l) => "
            "l.querySelector('.qty').textContent + l.querySelector('.name').firstChild.data)"),
        Json::array({"2×" + lang.burger, "1×" + lang.fries}));
    tap(*t, "#send", "qrnTill.state.orders.length === 1");
    EXPECT_EQ(t->execute("return qrnTill.stats.taps").get<int>() - taps, 5);
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));
    EXPECT_TRUE(holds(*k,
                      "return new RegExp('\\\\b2×\\\\s*' + arguments[0])"
                      ".test(document.querySelector('.ticket-card').innerText)",
                      Json::array({lang.burger})))
        << k->execute("return document.querySelector('.ticket-card').innerText").dump();

    // A second round on table 1, a receipt printer that does not answer and food at the pass:
    // two notices that stay until they are dealt with.
    t->click(".product[data-name='" + lang.fries + "']");
    t->click(".product[data-name='" + lang.cola + "']");
    tap(*t, "#send", "qrnTill.state.orders.length === 2");
    t->click("#open-settings");
    test::give_staff_pin(*t);
    t->execute("document.getElementById('setting-receiptPrinterPort').value = arguments[0];",
               Json::array({"127.0.0.1:" + std::to_string(test::free_loopback_port())}));
    t->click("#save-settings");
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 2"));
    k->click(".ticket-card[data-slot='1'] .bump");
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('#banners .banner[data-kind=ready]')"));
    tap(*t, "#print-bill", "document.querySelectorAll('#banners .banner').length >= 2");

    // Send and Pay whole on the screen and not covered, the notices folded to one row, and the
    // ticket's lines that show whole in its list.
    const auto fits = [&](const std::string& at) {
        auto got = t->execute(R"JS(
            const whole = (id) => {
              const b = document.getElementById(id);
              const r = b?.getBoundingClientRect();
              if (!r || !r.width || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
              return document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)?.closest('button') === b;
            };
            const box = document.getElementById('lines').getBoundingClientRect();
            const lines = [...document.querySelectorAll('#lines .line')];
            const shown = lines.filter((l) => {
              const r = l.getBoundingClientRect();
              return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
            });
            const notices = [...document.querySelectorAll('#banners .banner')];
            return { send: whole('send'), pay: whole('pay'), lines: lines.length, shown: shown.length,
              notices: notices.length, showing: notices.filter((n) => n.checkVisibility()).length,
              more: !!document.querySelector('#banners .banner-more')?.checkVisibility() };
        )JS");
        EXPECT_TRUE(got["send"].get<bool>()) << at << " " << got.dump();
        EXPECT_TRUE(got["pay"].get<bool>()) << at << " " << got.dump();
        EXPECT_GE(got["lines"].get<int>(), 5) << at << " " << got.dump();
        EXPECT_GE(got["shown"].get<int>(), 5) << at << " " << got.dump();
        EXPECT_GE(got["notices"].get<int>(), 2) << at << " " << got.dump();
        EXPECT_EQ(got["showing"], 1) << at << " " << got.dump();
        EXPECT_TRUE(got["more"].get<bool>()) << at << " " << got.dump();
    };

    const auto clean = [&](const std::string& what) {
        auto faults = test::layout_faults(*t);
        EXPECT_EQ(faults["sideways"], Json::array()) << what;
        EXPECT_EQ(faults["overlaps"], Json::array()) << what;
    };
    for (auto [w, h] : test::kScreenSizes) {
        t->set_window_rect(0, 0, w, h);
        const auto at = lang.code + "-" + std::to_string(w) + "x" + std::to_string(h);
        const bool shot = w != 1920;
        EXPECT_TRUE(holds(*t, "return innerWidth === arguments[0]", Json::array({w}))) << at;

        tap(*t, "#view-floor", "!!document.querySelector('.table-tile')");
        tap(*t, "#close-ticket", "!!document.querySelector('.ticket-empty')");
        clean("floor " + at);
        if (shot) screenshot(*t, "till-floor-" + at + ".png");

        tap(*t, ".table-tile[data-table='1']", "!!document.querySelector('#pay:not([disabled])')");
        tap(*t, "#pay", "!!document.getElementById('confirm-payment')");
        clean("pay " + at);
        if (shot) screenshot(*t, "till-pay-" + at + ".png");
        tap(*t, "#leave-pay", "!document.getElementById('confirm-payment')");

        // A sent order and an unsent line on the ticket.
        tap(*t, ".product[data-name='" + lang.cola + "']",
            "!!document.querySelector('.line[data-sent=false]')");
        clean("order entry " + at);
        if (w >= 1024) fits("order entry " + at);
        if (shot) screenshot(*t, "till-order-" + at + ".png");
        if (w == 1280) {
            // The folded notices open with a tap, and fold again.
            tap(*t, "#banners .banner-more",
                "[...document.querySelectorAll('#banners .banner')].every((n) => n.checkVisibility())");
            clean("notices open " + at);
            screenshot(*t, "till-notices-" + at + ".png");
            tap(*t, "#banners .banner-more",
                "[...document.querySelectorAll('#banners .banner')].filter((n) => n.checkVisibility()).length === 1");
        }
        tap(*t, "#send", "!document.querySelector('.line[data-sent=false]')");

        // On the floor too (no seat or course row), the ticket keeps Send and Pay in sight.
        tap(*t, "#view-floor", "!!document.querySelector('.table-tile')");
        if (w >= 1024) fits("floor with the ticket " + at);
        tap(*t, "#view-orders", "!!document.querySelector('.order-row')");
        clean("open orders " + at);
        if (shot) screenshot(*t, "till-orders-" + at + ".png");
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TillScreens,
                         ::testing::Values(Language{"en_GB", "en", "Floor", "Burger", "Fries",
                                                    "Cola"},
                                           Language{"tr_TR", "tr", "Salon", "Balık ve Patates",
                                                    "Patates Kızartması", "Kola"}),
                         [](const auto& info) { return info.param.code; });

}  // namespace
}  // namespace qrn
