// A new till's first-start set-up in the real window: walked in Turkish with the lira, the PIN
// chosen there opening the manager console, and not asked again after a restart; started empty in
// English. Each step is measured at 1280x800 and 800x600 (no sideways scroll, no overlapping
// texts) and photographed into <build>/gui-artefacts/setup-<step>-<lang>-<width>.png.

#include <gtest/gtest.h>

#include "gui/gui_session.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::WebDriverSession;
using test::XSession;

class FirstStart : public ::testing::Test {
  protected:
    XSession x{1280, 800};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::unique_ptr<WebDriverSession> open(const std::string& mode,
                                           const WebDriverSession::Env& env = {}) {
        return std::make_unique<WebDriverSession>(
            x, dir.path(), dir.path(),
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            env);
    }

    // The set-up as it shows now, at both sizes; the till behind it is measured by its own tests.
    static void look(WebDriverSession& s, const std::string& lang, const std::string& step) {
        for (auto [width, height] : {std::pair{1280, 800}, std::pair{800, 600}}) {
            s.set_window_rect(0, 0, width, height);
            EXPECT_TRUE(holds(s,
                              "return innerWidth <= arguments[0] && innerWidth > arguments[0] - 60",
                              Json::array({width})));
            s.execute("document.getElementById('station').style.display = 'none'");
            test::screenshot(s,
                             "setup-" + step + "-" + lang + "-" + std::to_string(width) + ".png");
            auto faults = test::layout_faults(s);
            s.execute("document.getElementById('station').style.display = ''");
            EXPECT_EQ(faults["sideways"], Json::array()) << step << " " << lang << " " << width;
            EXPECT_EQ(faults["overlaps"], Json::array()) << step << " " << lang << " " << width;
        }
    }
};

std::string text_of(WebDriverSession& s, const std::string& css) {
    return s
        .execute("return document.querySelector(arguments[0])?.innerText ?? ''", Json::array({css}))
        .get<std::string>();
}

TEST_F(FirstStart, TurkishTillInLiraWithItsPinNotAskedAgain) {
    const WebDriverSession::Env turkish = {{"LANGUAGE", "tr_TR"}};
    auto t = open("pos", turkish);
    const auto at = [&](const std::string& step) {
        return holds(*t,
                     "return document.getElementById('first-start')?.dataset.step === arguments[0]",
                     Json::array({step}));
    };
    ASSERT_TRUE(at("restaurant"));
    EXPECT_EQ(t->execute("return document.documentElement.lang"), "tr");
    EXPECT_EQ(
        t->execute(
            "return document.querySelector('[data-currency=TRY]').getAttribute('aria-pressed')"),
        "true");
    // The language switches the screen at once, and back.
    t->click("[data-language=en]");
    EXPECT_TRUE(holds(*t,
                      "return document.querySelector('#first-start h1').innerText === "
                      "'Set up this till'"));
    t->click("[data-language=tr]");
    EXPECT_TRUE(holds(*t,
                      "return document.querySelector('#first-start h1').innerText === "
                      "'Bu kasayı kuralım'"));
    look(*t, "tr", "restaurant");
    // Nothing goes on without a name.
    t->click("#setup-next");
    EXPECT_TRUE(holds(*t,
                      "return document.getElementById('setup-status').innerText === "
                      "'Restoranın adını yazın.'"));
    t->execute(
        "const set = (id, v) => { const f = document.getElementById(id); f.value = v;"
        "  f.dispatchEvent(new Event('input')); };"
        "set('setup-name', 'Köşe Lokantası'); set('setup-vat', '10');");
    t->click("#setup-next");

    ASSERT_TRUE(at("pin"));
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('setup-pin')"));
    look(*t, "tr", "pin");
    for (const auto& key : {"2", "4", "6", "8"})
        t->click(std::string(".key[data-key='") + key + "']");
    t->execute("document.getElementById('setup-pin-again').value = '2469'");
    t->click("#setup-next");
    EXPECT_TRUE(
        holds(*t, "return /farklı/.test(document.getElementById('setup-status').innerText)"));
    EXPECT_EQ(t->execute("return document.getElementById('setup-pin').value"), test::kTestStaffPin);
    t->execute("document.getElementById('setup-pin-again').value = arguments[0]",
               Json::array({test::kTestStaffPin}));
    t->click("#setup-next");

    ASSERT_TRUE(at("stations"));
    look(*t, "tr", "stations");
    t->click("#setup-next");
    ASSERT_TRUE(at("sample"));
    look(*t, "tr", "sample");
    t->execute("window.qrnBeforeSetup = true");
    t->click("#load-sample");

    // The till starts again in Turkish, with the Turkish sample floor and prices in lira.
    ASSERT_TRUE(holds(*t,
                      "return !window.qrnBeforeSetup && "
                      "!!document.querySelector(\".table-tile[data-table='1']\")"));
    EXPECT_FALSE(t->execute("return !!document.getElementById('first-start')").get<bool>());
    EXPECT_EQ(t->execute("const s = JSON.parse(localStorage.getItem('qrn.settings'));"
                         "return [s.restaurantName, s.language, s.currency, s.vatPercent, "
                         "s.setupDone]"),
              Json::parse(R"(["Köşe Lokantası", "tr", "TRY", 10, true])"));
    EXPECT_EQ(t->execute("return qrnTill.state.tables[0].area"), "Salon (örnek)");
    t->click(".table-tile[data-table='1']");
    t->execute(
        "[...document.querySelectorAll('.category')].find((c) => c.innerText === 'Ana yemekler')"
        ".click()");
    t->click(".product[data-name='Hamburger']");
    EXPECT_TRUE(holds(*t, "return /Hamburger/.test(document.getElementById('ticket').innerText)"));
    const auto ticket = text_of(*t, "#ticket");
    EXPECT_NE(ticket.find("₺380,00"), std::string::npos) << ticket;
    test::screenshot(*t, "setup-done-tr-800.png");
    t.reset();

    // The PIN chosen in the set-up opens the manager console.
    auto console = open("manager", turkish);
    ASSERT_TRUE(holds(*console,
                      "return document.getElementById('pin-form')?.dataset.mode"
                      " === 'enter'"));
    test::give_staff_pin(*console);
    console.reset();

    // A restart goes straight to the floor.
    t = open("pos", turkish);
    ASSERT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
    EXPECT_FALSE(t->execute("return !!document.getElementById('first-start')").get<bool>());
    EXPECT_EQ(t->execute("return document.documentElement.lang"), "tr");
}

TEST_F(FirstStart, EnglishTillStartedEmptyIsNotOfferedTheSampleAgain) {
    auto t = open("pos");
    test::first_start(
        *t, {.sample = false, .at_step = [&](const std::string& step) { look(*t, "en", step); }});
    EXPECT_EQ(t->execute("return qrnTill.state.products.length"), 0);
    EXPECT_EQ(t->execute("return JSON.parse(localStorage.getItem('qrn.settings')).currency"),
              "GBP");
    t.reset();
    t = open("pos");
    ASSERT_TRUE(test::ready(*t));
    EXPECT_FALSE(
        t->execute("return !!document.querySelector('#first-start, #load-sample')").get<bool>());
}

}  // namespace
}  // namespace qrn
