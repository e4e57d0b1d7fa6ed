// A new till's first-start set-up in the real window: walked in Turkish with the lira and a
// network receipt printer on PC857 (its test page and a paid table's receipt read back in that code
// page), the PIN chosen there opening the manager console, and not asked again after a restart;
// started empty in English. Each step is measured at 1280x800 and 800x600 (no sideways scroll, no overlapping
// texts) and photographed into <build>/gui-artefacts/setup-<step>-<lang>-<width>.png.

#include <gtest/gtest.h>

#include "gui/gui_session.hpp"
#include "printing/capture.hpp"
#include "printing/code_page.hpp"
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
    test::TcpSink printer;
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

// What a printer on PC857 prints of a stream: its text lines, the commands taken out.
std::string paper_pc857(const std::string& stream) {
    std::string text, line;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto b = static_cast<unsigned char>(stream[i]);
        if (b == 0x1B) {
            i += stream[i + 1] == 0x40 ? 1 : 2;  // ESC @, ESC t n, ESC a n
        } else if (b == 0x1D) {
            i += stream[i + 1] == 0x21 ? 2 : 3;  // GS ! n, GS V A n
        } else if (b == '\n') {
            text += decode_code_page(line, CodePage::Pc857) + "\n";
            line.clear();
        } else {
            line += stream[i];
        }
    }
    return text;
}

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

    // The receipt printer: a network printer on the loopback, in PC857 (the Turkish default); its
    // test page is in Turkish. No kitchen printer: the kitchen reads a display.
    ASSERT_TRUE(at("printers"));
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('setup-printers-found')"));
    int printer_taps = 0;
    t->click("#setup-receipt-printer [data-port='network']");
    ++printer_taps;
    t->execute(
        "const f = document.getElementById('setup-receipt-address'); f.value = arguments[0];"
        "f.dispatchEvent(new Event('input'));",
        Json::array({"127.0.0.1:" + std::to_string(printer.port())}));
    EXPECT_EQ(t->execute("return document.getElementById('setup-receipt-charset').value"), "pc857");
    t->click("#setup-receipt-test");
    ++printer_taps;
    auto pages = printer.wait_for(1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].substr(0, 5), std::string("\x1b\x40\x1b\x74\x0d", 5));
    const auto test_page = paper_pc857(pages[0]);
    for (const char* line : {"Test sayfası\n", "Fiş yazıcısı\n", "Restoran: Köşe Lokantası\n",
                             "Harfler: ÇĞİÖŞÜ çğıöşü £ EUR TL\n"})
        EXPECT_NE(test_page.find(line), std::string::npos) << line << " in\n" << test_page;
    EXPECT_TRUE(holds(*t, "return /gönderildi/.test(document.getElementById('setup-receipt-note')?.innerText)"));
    look(*t, "tr", "printers");
    t->click("#setup-next");
    ++printer_taps;
    std::cout << "[figure] taps on the printers step (network printer, test page, next): "
              << printer_taps << "\n";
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
                         "s.setupDone, s.receiptPrinterCharset, s.kitchenPrinterPort]"),
              Json::parse(R"(["Köşe Lokantası", "tr", "TRY", 10, true, "pc857", ""])"));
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

    // Sent and paid in cash (₺400 for ₺380): no kitchen ticket and no kitchen-printer error; the
    // receipt reads in PC857 as a Turkish receipt with its call number, the cash and the change.
    t->click("#send");
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders.length === 1"));
    // The ticket is drawn again with the sent order's number: tap Pay on that drawing.
    ASSERT_TRUE(holds(*t,
                      "return !!qrnTill.state.lastSent && document.getElementById('order-numbers')"
                      "?.textContent.includes(qrnTill.state.lastSent) && !document.querySelector('button.busy')"));
    t->click("#pay");
    ASSERT_TRUE(holds(*t, "return !!document.querySelector(\".keypad [data-key='4']\")"));
    // The keypad types as the field reads: 4, 0, 0 is ₺400.
    for (const char* key : {"4", "0", "0"})
        t->click(std::string(".keypad [data-key='") + key + "']");
    t->click("#confirm-payment");
    auto prints = printer.wait_for(2);
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[1].substr(0, 5), std::string("\x1b\x40\x1b\x74\x0d", 5));
    const auto receipt = paper_pc857(prints[1]);
    // The call number the order got (a till's range is 1-499), under the order number.
    const auto call_at = receipt.find("Çağrı No: ");
    ASSERT_NE(call_at, std::string::npos) << receipt;
    const int call = std::atoi(receipt.c_str() + call_at + std::string("Çağrı No: ").size());
    EXPECT_TRUE(call >= 1 && call <= 499) << receipt;
    for (const std::string& line : std::vector<std::string>{"ADİSYON\n", "Köşe Lokantası\n", "Çağrı No: " + std::to_string(call) + "\n", "Masa: 1\n",
          "Hamburger x1\n", "TOPLAM: 380,00 TL\n", "Ödeme: Nakit\n", "Verilen nakit: 400,00 TL\n",
          "Para üstü: 20,00 TL\n", "Teşekkür ederiz!\n"})
        EXPECT_NE(receipt.find(line), std::string::npos) << line << " in\n" << receipt;
    EXPECT_FALSE(t->execute("return !!document.querySelector(\".banner[data-key='kitchen-printer']\")")
                     .get<bool>());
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
