// The kitchen display in the real window, in English and in Turkish: the empty screen, then
// twelve tickets from the till, at the sizes a kitchen screen comes in. Nothing overlaps, the page
// never scrolls sideways, the empty words sit in the middle; a message redraws only its card.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gui/gui_session.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

struct Language {
    const char* code;
    const char* locale;  // LANGUAGE of the hosts
    const char* empty;
    const char* table;
    const char* allergy;
};

const Language kEnglish{"en", "en_GB", "No orders — all caught up", "Table 3",
                        "⚠ ALLERGY: TREE NUTS"};
// Capitals as Turkish writes them: the i of "yemişler" is İ.
const Language kTurkish{"tr", "tr_TR", "Sipariş yok — hepsi hazırlandı", "Masa 3",
                        "⚠ ALERJİ: SERT KABUKLU YEMİŞLER"};

void PrintTo(const Language& lang, std::ostream* out) { *out << lang.code; }

// Twelve open orders as the till announces them: a table with two burgers on one line, a guest
// with a nut allergy, takeaways with names, long dish names.
const char* kOrdersScript = R"JS(
  const dishes = [['Burger', 2], ['Fries', 1], ['Izgara Köfte ve Pilav', 1], ['Mercimek Çorbası', 3],
    ['Chicken Caesar Salad', 1], ['Draught Beer', 2]];
  return Array.from({ length: 12 }, (_, i) => ({
    id: `screen-${i}`, order_number: `ORD-S${i}`, status: 'pending', call_number: 500 + i,
    created_at: new Date(Date.now() - (12 - i) * 1000).toISOString(),
    table_number: i % 3 === 0 ? 3 + i : null, order_type: i % 3 === 0 ? 'dine_in' : 'takeaway',
    customer_name: i % 3 === 1 ? 'Ayşe Yılmaz' : null,
    items: dishes.slice(0, 1 + (i % 4)).map(([product_name, quantity]) => ({ product_name, quantity })),
    service: i === 1 ? { lines: [{ allergens: ['nuts'] }, {}] } : undefined,
  }));
)JS";

// After the last frame and the cards' arrival animation.
void settle(WebDriverSession& k) {
    k.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));");
}

// A till that runs the station network (no menu needed: it announces the orders it is given)
// and a kitchen display beside it, both in one language.
class KitchenWindow : public ::testing::Test {
  protected:
    XSession x{1920, 1080};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();
    std::unique_ptr<WebDriverSession> till, kitchen;

    void start(const Language& lang) {
        const WebDriverSession::Env env{{"LANGUAGE", lang.locale}};
        for (const char* name : {"till", "kitchen"})
            std::filesystem::create_directories(dir / name);
        till = std::make_unique<WebDriverSession>(
            x, dir / "till", dir / "till",
            std::vector<std::string>{"--mode=pos", "--server-port=" + std::to_string(port)}, env);
        till->set_window_rect(1280, 0, 640, 480);
        kitchen = std::make_unique<WebDriverSession>(
            x, dir / "kitchen", dir / "kitchen",
            std::vector<std::string>{"--mode=kitchen", "--server-port=" + std::to_string(port)},
            env);
        kitchen->set_window_rect(0, 0, 1280, 800);
        ASSERT_TRUE(test::ready(*kitchen));
        ASSERT_TRUE(
            holds(*kitchen, "return document.getElementById('link').dataset.state === 'live'"));
    }

    void send_orders() {
        for (const auto& order : kitchen->execute(kOrdersScript))
            ASSERT_TRUE(till->invoke("broadcast_order", {{"order", order}, {"source", "pos"}})
                            .contains("ok"));
        ASSERT_TRUE(
            holds(*kitchen, "return document.querySelectorAll('.ticket-card').length === 12"));
    }
};

class KitchenScreen : public KitchenWindow, public ::testing::WithParamInterface<Language> {
  protected:
    void SetUp() override { start(GetParam()); }

    // No sideways scroll and no text over another at each size; screenshots at two of them.
    void check_sizes(const std::string& what) {
        for (auto [width, height] : test::kScreenSizes) {
            kitchen->set_window_rect(0, 0, width, height);
            settle(*kitchen);
            const auto name = "kitchen-" + what + "-" + GetParam().code + "-" +
                              std::to_string(width) + "x" + std::to_string(height);
            auto faults = test::layout_faults(*kitchen);
            EXPECT_TRUE(faults["sideways"].empty()) << name << ": " << faults["sideways"].dump();
            EXPECT_TRUE(faults["overlaps"].empty()) << name << ": " << faults["overlaps"].dump();
            if (width == 1280 || width == 800) screenshot(*kitchen, name + ".png");
        }
        kitchen->set_window_rect(0, 0, 1280, 800);
        settle(*kitchen);
    }
};

TEST_P(KitchenScreen, EmptyAndFullScreensFitEverySizeInTheStationsLanguage) {
    if (HasFatalFailure()) return;
    const auto& lang = GetParam();
    EXPECT_EQ(kitchen->execute("return document.documentElement.lang"), lang.code);
    // Empty: the words in the middle of the space under the top bar.
    EXPECT_EQ(kitchen->execute("return document.getElementById('kitchen-empty').textContent"),
              lang.empty);
    for (auto [width, height] : {test::kScreenSizes[0], test::kScreenSizes[2]}) {
        kitchen->set_window_rect(0, 0, width, height);
        settle(*kitchen);
        auto off = kitchen->execute(R"JS(
            const range = document.createRange();
            range.selectNodeContents(document.getElementById('kitchen-empty'));
            const words = range.getBoundingClientRect();
            const top = document.querySelector('.topbar').getBoundingClientRect().bottom;
            return [Math.abs((words.left + words.right) / 2 - innerWidth / 2),
                    Math.abs((words.top + words.bottom) / 2 - (top + innerHeight) / 2)];
        )JS");
        EXPECT_LE(off[0].get<double>(), 2) << width << "x" << height;
        EXPECT_LE(off[1].get<double>(), 2) << width << "x" << height;
    }
    check_sizes("empty");

    send_orders();
    if (HasFatalFailure()) return;
    const auto card = [&](const std::string& id) {
        return kitchen
            ->execute(
                "return "
                "document.querySelector(`.ticket-card[data-order-id='${arguments[0]}']`).innerText",
                Json::array({id}))
            .get<std::string>();
    };
    const auto table = card("screen-0");
    EXPECT_NE(table.find(lang.table), std::string::npos) << table;
    EXPECT_NE(table.find("2×\nBurger"), std::string::npos) << table;
    const auto allergy = card("screen-1");
    EXPECT_NE(allergy.find(lang.allergy), std::string::npos) << allergy;
    EXPECT_NE(allergy.find("Ayşe Yılmaz"), std::string::npos) << allergy;
    check_sizes("12-tickets");
}

INSTANTIATE_TEST_SUITE_P(Languages, KitchenScreen, ::testing::Values(kEnglish, kTurkish),
                         [](const auto& info) { return std::string(info.param.code); });

// A new ticket adds its card alone, a bump takes its card alone away, and the clocks tick on:
// every other card stays the very node it was.
TEST_F(KitchenWindow, AMessageRedrawsOnlyTheCardItTouches) {
    start(kEnglish);
    if (HasFatalFailure()) return;
    send_orders();
    if (HasFatalFailure()) return;
    kitchen->execute(R"JS(
        globalThis.cardsAdded = 0;
        for (const c of document.querySelectorAll('.ticket-card')) c.known = true;
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('ticket-card') && !n.known) cardsAdded += 1;
        }).observe(document.getElementById('tickets'), { childList: true, subtree: true });
    )JS");
    auto order = kitchen->execute(kOrdersScript)[0];
    order["id"] = "screen-new";
    // Taken now: the newest ticket, whose card goes after the others (an older one lays the
    // screen out again).
    order["created_at"] = kitchen->execute("return new Date().toISOString()");
    ASSERT_TRUE(
        till->invoke("broadcast_order", {{"order", order}, {"source", "pos"}}).contains("ok"));
    ASSERT_TRUE(holds(
        *kitchen, "return !!document.querySelector(\".ticket-card[data-order-id='screen-new']\")"));
    kitchen->click(".ticket-card[data-order-id='screen-0'] .bump");
    ASSERT_TRUE(holds(
        *kitchen, "return !document.querySelector(\".ticket-card[data-order-id='screen-0']\")"));
    // Past a tick of the clocks.
    kitchen->execute_async("setTimeout(arguments[0], 1200)");
    auto seen = kitchen->execute(R"JS(
        const cards = [...document.querySelectorAll('.ticket-card')];
        return { added: cardsAdded, kept: cards.filter((c) => c.known).length, all: cards.length,
          slots: cards.map((c) => Number(c.dataset.slot)).sort((a, b) => a - b).join() };
    )JS");
    EXPECT_EQ(seen["added"], 1);
    EXPECT_EQ(seen["kept"], 11);
    EXPECT_EQ(seen["all"], 12);
    // The bump bar's numbers follow: 1 to 12 again once the oldest went.
    EXPECT_EQ(seen["slots"], "1,2,3,4,5,6,7,8,9,10,11,12");
}

}  // namespace
}  // namespace qrn
