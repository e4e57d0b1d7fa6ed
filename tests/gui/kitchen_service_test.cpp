// Kitchen service in the real windows: a table order split between a grill and a bar display
// with its modifiers, allergy and held mains, the till alerted as each half is ready; and a
// kiosk order's call number on the kiosk, the kitchen card, the collection board and the receipt.
// Screenshots go to <build>/gui-artefacts/; contrast ratios are measured on the rendered colours.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <tuple>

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

class KitchenService : public ::testing::Test {
  protected:
    // Room for four stations of 1280 x 800 side by side: a covered window is not redrawn.
    XSession x{2560, 1600};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode,
                                              int slot, const WebDriverSession::Env& env = {}) {
        std::filesystem::create_directories(dir / name);
        auto s = std::make_unique<WebDriverSession>(
            x, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            env);
        s->set_window_rect((slot % 2) * 1280, (slot / 2) * 800, 1280, 800);
        return s;
    }

    // The till that runs the network, with the sample menu, floor and kitchen.
    std::unique_ptr<WebDriverSession> till() {
        auto t = station("till", "pos", 0);
        EXPECT_TRUE(test::ready(*t));
        test::first_start(*t);
        EXPECT_TRUE(holds(*t, "return qrnTill.state.setup.stations.length === 3"));
        return t;
    }

    // A kitchen display set to one station (none: the expo) in its station choice.
    std::unique_ptr<WebDriverSession> kitchen(const std::string& name, int slot,
                                              const std::string& station_id = "") {
        auto k = station(name, "kitchen", slot);
        EXPECT_TRUE(test::ready(*k));
        EXPECT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));
        if (!station_id.empty()) {
            k->click("#kitchen-stations");
            EXPECT_TRUE(holds(*k, "return !!document.getElementById(arguments[0])",
                              Json::array({"station-" + station_id})));
            k->click("#station-" + station_id);
            k->click("#save-stations");
        }
        return k;
    }

    static Json stored_order(WebDriverSession& t) {
        auto orders = t.invoke("get_orders");
        return orders.at("ok").empty() ? Json(nullptr) : orders["ok"][0];
    }

    // Contrast ratios of `texts` inside `node` with each of `attribute`'s values set on it, as
    // the page renders them: {"<value> <text>": ratio}.
    static Json contrasts(WebDriverSession& s, const std::string& node,
                          const std::string& attribute, const Json& values, const Json& texts) {
        return s.execute(std::string(test::kContrastScript) + R"JS(
            const [css, attribute, values, texts] = arguments;
            const node = document.querySelector(css);
            const was = node.dataset[attribute];
            const out = {};
            for (const v of values) {
              node.dataset[attribute] = v;
              for (const t of texts) out[`${v} ${t}`] = Math.round(contrast(node.querySelector(t)) * 100) / 100;
            }
            node.dataset[attribute] = was;
            return out;
        )JS",
                         Json::array({node, attribute, values, texts}));
    }

    static void expect_readable(const Json& ratios, const std::string& what) {
        const auto sorted = ratios.get<std::map<std::string, double>>();
        for (const auto& [text, ratio] : sorted) {
            std::printf("[figure] contrast %s %s: %.2f:1\n", what.c_str(), text.c_str(), ratio);
            EXPECT_GE(ratio, 4.5) << what << " " << text;
        }
    }
};

TEST_F(KitchenService, ATableOrderGoesHalfToTheGrillHalfToTheBarAndTheTillHearsEachHalfReady) {
    auto t = till();
    // This restaurant asks how its burgers are cooked too (the manager console's Kitchen page
    // writes the same setup); the till reads it when it starts.
    std::string burger;
    const auto products = t->invoke("get_products")["ok"];
    for (const auto& p : products)
        if (p["name"] == "Burger") burger = p["id"].get<std::string>();
    auto setup = t->invoke("get_kitchen_setup")["ok"];
    for (auto& p : setup["products"])
        if (p["productId"] == burger) p["modifierGroups"] = {"cooked", "extras"};
    ASSERT_TRUE(t->invoke("save_kitchen_setup", {{"setup", setup}, {"version", setup["version"]}})
                    .contains("ok"));
    t->navigate(t->current_url());
    ASSERT_TRUE(holds(*t, "return qrnTill.state.setup.version === arguments[0]",
                      Json::array({setup["version"].get<int>() + 1})));
    auto grill = kitchen("grill", 1, "grill");
    auto bar = kitchen("bar", 2, "bar");

    // Table 1: a burger cooked medium with extra cheese for a guest who cannot eat gluten, and a
    // beer; the mains held until the waiter fires them.
    t->click("#view-floor");
    t->click(".table-tile[data-table='1']");
    t->click(".product[data-name='Burger']");
    ASSERT_TRUE(holds(*t, "return !!document.getElementById('line-done')"));
    EXPECT_EQ(t->execute("return document.getElementById('line-done').disabled"), true)
        << "how the burger is cooked must be chosen";
    t->click("[data-group='cooked'] [data-option='Medium']");
    t->click("[data-group='extras'] [data-option='Extra cheese']");
    t->click("#allergy-toggle");
    t->click("[data-allergen='gluten']");
    screenshot(*t, "till-burger-choices.png");
    t->click("#line-done");
    t->click(".product[data-name='Draught Beer']");
    t->click("button[data-hold='Mains']");
    EXPECT_TRUE(
        holds(*t, "return /waits for Fire/.test(document.getElementById('lines').textContent)"));
    screenshot(*t, "till-ticket-held.png");
    t->click("#send");
    ASSERT_TRUE(holds(*t, "return qrnTill.state.orders[0]?.call_number > 0"));
    auto order = stored_order(*t);
    EXPECT_EQ(order["total"], 18.0) << "burger 12.00 + cheese 1.00 + beer 5.00";
    EXPECT_EQ(order["items"][0]["unit_price"], 13.0);

    // Half to each screen: the grill has the burger, held, under its allergy band; the bar the
    // beer.
    ASSERT_TRUE(holds(*grill, "return document.querySelectorAll('.ticket-card').length === 1"));
    ASSERT_TRUE(holds(*bar, "return document.querySelectorAll('.ticket-card').length === 1"));
    const auto card_text = [](WebDriverSession& k) {
        return k.execute("return document.querySelector('.ticket-card').textContent")
            .get<std::string>();
    };
    const auto on_grill = card_text(*grill);
    for (const char* text : {"Table 1", "Burger", "Medium", "+ Extra cheese", "1.00",
                             "⚠ ALLERGY: GLUTEN", "Mains · ‖ held"})
        EXPECT_NE(on_grill.find(text), std::string::npos) << text << " in " << on_grill;
    EXPECT_EQ(on_grill.find("Beer"), std::string::npos) << on_grill;
    EXPECT_EQ(grill->execute("return document.querySelector('.ticket-card .bump').disabled"), true);
    const auto on_bar = card_text(*bar);
    EXPECT_NE(on_bar.find("Draught Beer"), std::string::npos) << on_bar;
    EXPECT_EQ(on_bar.find("Burger"), std::string::npos) << on_bar;
    EXPECT_EQ(on_bar.find("ALLERGY"), std::string::npos) << on_bar;
    screenshot(*grill, "kitchen-grill.png");
    screenshot(*bar, "kitchen-bar.png");
    expect_readable(contrasts(*grill, ".ticket-card", "age", {"fresh", "warn", "late"},
                              {"header .number", "header .age"}),
                    "kitchen header, table order");

    // The bar's half is ready: the till that owns the table flashes and says what is ready.
    bar->click(".ticket-card .bump");
    EXPECT_TRUE(holds(*bar, "return document.querySelectorAll('.ticket-card').length === 0"));
    ASSERT_TRUE(holds(*t, "return qrnTill.stats.alerts.length === 1"));
    EXPECT_EQ(t->execute("return qrnTill.stats.alerts[0]"), "Table 1 — drinks ready");
    EXPECT_TRUE(holds(
        *t,
        "return /Table 1 — drinks ready/.test(document.getElementById('banners').textContent)"));
    EXPECT_EQ(stored_order(*t)["status"], "Preparing");
    t->click("#view-floor");
    EXPECT_TRUE(
        holds(*t,
              "return document.querySelector(\".table-tile[data-table='1']\").dataset.state === "
              "'ready'"));
    screenshot(*t, "till-drinks-ready.png");

    // Fire mains: the grill may cook it now, and a bump bar's 1 and Enter send it.
    t->click(".table-tile[data-table='1']");
    t->click("#collected");
    ASSERT_TRUE(holds(*t, "return !document.getElementById('collected')"));
    t->click("button[data-fire='Mains']");
    ASSERT_TRUE(
        holds(*grill, "return document.querySelector('.ticket-card .bump')?.disabled === false"));
    grill->press_keys({"1", "\uE007"});
    EXPECT_TRUE(holds(*grill, "return document.querySelectorAll('.ticket-card').length === 0"));
    ASSERT_TRUE(holds(*t, "return qrnTill.stats.alerts.length === 2"));
    EXPECT_EQ(t->execute("return qrnTill.stats.alerts[1]"), "Table 1 — mains ready");
    EXPECT_TRUE(test::wait_until([&] { return stored_order(*t)["status"] == "Ready"; }));
    EXPECT_TRUE(holds(*grill, "return qrnKitchen.board.owedCount === 0"));
    EXPECT_TRUE(holds(*bar, "return qrnKitchen.board.owedCount === 0"));

    // Ready until a waiter takes it out, then eating.
    t->click("#view-floor");
    const std::string tile_state =
        "return document.querySelector(\".table-tile[data-table='1']\").dataset.state";
    EXPECT_EQ(t->execute(tile_state), "ready");
    t->click(".table-tile[data-table='1']");
    t->click("#collected");
    t->click("#view-floor");
    EXPECT_TRUE(holds(*t, tile_state + " === 'eating'"));
    screenshot(*t, "till-floor-eating.png");

    // A rush at the bar: the screen fills column by column before it scrolls, and says how many
    // tickets are below the fold.
    auto rush = bar->execute(R"JS(
        for (let i = 0; i < 24; i += 1) qrnKitchen.board.apply({ message_type: 'new_order', data: {
          id: `rush-${i}`, order_number: `ORD-R${i}`, call_number: 100 + i, table_number: i + 2, status: 'pending',
          created_at: new Date().toISOString(), service: { lines: [1, 2, 3].map(() => ({ stations: ['bar'] })) },
          items: [['Draught Beer', 2], ['Cola', 1], ['Lemonade', 1]].map(([product_name, quantity]) => ({ product_name, quantity })) } });
        qrnKitchen.render();
        const bottom = document.getElementById('tickets').getBoundingClientRect().bottom;
        const cards = [...document.querySelectorAll('.ticket-card')];
        return { shown: cards.filter((c) => c.getBoundingClientRect().bottom <= bottom).length, all: cards.length,
          below: document.getElementById('below').textContent };
    )JS");
    std::printf("[figure] three-line tickets fully on a 1280x800 kitchen screen: %d of %d\n",
                rush["shown"].get<int>(), rush["all"].get<int>());
    EXPECT_EQ(rush["all"], 24);
    EXPECT_EQ(rush["below"], "▼ " + std::to_string(24 - rush["shown"].get<int>()) + " more below");
    screenshot(*bar, "kitchen-bar-rush.png");
    expect_readable(
        contrasts(*t, ".table-tile[data-table='1']", "state",
                  {"free", "open", "sent", "ready", "eating", "paying"}, {".guests", ".since"}),
        "table tile");
}

TEST_F(KitchenService, AKioskOrdersCallNumberIsTheSameOnTheKioskKitchenCardBoardAndReceipt) {
    test::LoopbackCardService card;
    test::TcpSink printer;
    auto t = till();
    auto k = kitchen("kitchen", 1);
    auto board = station("board", "customer", 3);
    ASSERT_TRUE(holds(*board, "return document.getElementById('link')?.dataset.state === 'live'"));

    auto kiosk = station("kiosk", "kiosk", 2,
                         {{"QRN_TEYA_IDENTITY_URL", card.base_url()},
                          {"QRN_TEYA_SANDBOX_IDENTITY_URL", card.base_url()},
                          {"QRN_TEYA_SANDBOX_DOMAIN", "sandbox.invalid"}});
    ASSERT_TRUE(holds(*kiosk, "return !!window.qrnKiosk?.started"));
    if (kiosk->invoke("teya_create_payment").value("error", "") ==
        "command teya_create_payment not found")
        GTEST_SKIP() << "this host has no card service commands";
    // The kiosk has the restaurant's menu and kitchen setup from the till (the sample's: the
    // steak asks how it is cooked).
    ASSERT_TRUE(holds(*kiosk,
                      "return qrnKiosk.state.products.some((p) => p.name === 'Steak') && "
                      "qrnKiosk.state.setup.version > 0"));
    kiosk->execute(
        "document.getElementById('open-settings').dispatchEvent("
        "new MouseEvent('click', {bubbles: true, detail: 0}))");
    test::give_staff_pin(*kiosk);
    ASSERT_TRUE(holds(*kiosk, "return !!document.getElementById('setting-teyaClientSecret')"));
    const std::string sink = "127.0.0.1:" + std::to_string(printer.port());
    kiosk->execute(
        "for (const [key, value] of Object.entries(arguments[0]))"
        "  document.getElementById('setting-' + key).value = value;",
        Json::array({{{"cardPayment", "teya"},
                      {"teyaBaseUrl", card.base_url()},
                      {"teyaStoreId", "store"},
                      {"teyaTerminalId", "term"},
                      {"teyaClientId", "client"},
                      {"teyaClientSecret", "secret"},
                      {"kitchenPrinterPort", sink},
                      {"receiptPrinterPort", sink}}}));
    kiosk->click("#save-settings");
    ASSERT_TRUE(holds(*kiosk, "return !!document.getElementById('take-away')"));

    // The guest: take away, a name for the call, a steak and a cola, pay by card.
    kiosk->click("#take-away");
    kiosk->click(".kiosk-cat[data-category='Mains']");
    const auto steak =
        kiosk->execute("return qrnKiosk.state.products.find((p) => p.name === 'Steak').id")
            .get<std::string>();
    kiosk->click(".kiosk-product[data-product-id='" + steak + "']");
    ASSERT_TRUE(holds(*kiosk, "return document.getElementById('add-item')?.disabled === true"))
        << "the steak asks how it is cooked";
    kiosk->click("[data-option='Medium']");
    screenshot(*kiosk, "kiosk-choices.png");
    kiosk->click("#add-item");
    kiosk->click(".kiosk-cat[data-category='Drinks']");
    kiosk->click(".kiosk-product");
    kiosk->execute(
        "const n = document.getElementById('guest-name'); n.value = 'Sam';"
        "n.dispatchEvent(new Event('input'));");
    kiosk->click("#pay");
    ASSERT_TRUE(holds(*kiosk, "return qrnKiosk.state.screen === 'paying'"));
    card.approve();
    ASSERT_TRUE(holds(*kiosk, "return qrnKiosk.state.screen === 'done'"));
    ASSERT_TRUE(
        holds(*kiosk, "return /^\\d+$/.test(document.getElementById('order-number').textContent)"));
    const auto call = kiosk->execute("return document.getElementById('order-number').textContent")
                          .get<std::string>();
    EXPECT_EQ(call, "500") << "the kiosk's own range of call numbers";
    // A kiosk's page cannot list orders: the store is read through the headless bridge.
    auto order = test::headless_calls(dir / "kiosk", {{"get_orders", Json::object()}})[0]["ok"][0];
    EXPECT_NE(kiosk->execute("return document.getElementById('store-order-number').textContent")
                  .get<std::string>()
                  .find(order["order_number"].get<std::string>()),
              std::string::npos)
        << "the order keeps its own number in the store";
    screenshot(*kiosk, "kiosk-call-number.png");

    // The kitchen card: the call number, take away, the guest's name.
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));
    EXPECT_EQ(k->execute("return document.querySelector('.ticket-card .number').textContent"),
              "#" + call);
    EXPECT_EQ(k->execute("return document.querySelector('.ticket-card .where').textContent"),
              "Takeaway · Sam");
    EXPECT_EQ(k->execute("return document.querySelector('.ticket-card .option').textContent"),
              "Medium");
    screenshot(*k, "kitchen-call-number.png");
    expect_readable(contrasts(*k, ".ticket-card", "age", {"fresh", "warn", "late"},
                              {"header .number", "header .where", "header .age"}),
                    "kitchen header, takeaway");

    // The board: preparing, then ready to collect once the kitchen bumps it.
    const std::string calls =
        "return [...document.querySelectorAll(arguments[0] + ' .b-call')]"
        ".map((n) => n.textContent).join(',')";
    EXPECT_TRUE(holds(*board, calls + " === '" + call + "'", Json::array({"#board-preparing"})));
    screenshot(*board, "collection-board-preparing.png");
    k->click(".ticket-card .bump");
    EXPECT_TRUE(holds(*board, calls + " === '" + call + "'", Json::array({"#board-ready"})));
    EXPECT_EQ(board->execute(calls, Json::array({"#board-preparing"})), "");
    EXPECT_EQ(board->execute("return document.querySelector('#board-ready .b-name').textContent"),
              "Sam");
    screenshot(*board, "collection-board.png");

    // The receipt and the kitchen ticket both carry it as their title.
    auto prints = printer.wait_for(2);
    ASSERT_EQ(prints.size(), 2u);
    int receipts = 0;
    for (const auto& bytes : prints) {
        EXPECT_NE(bytes.find("No. " + call), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("Customer: Sam"), std::string::npos) << bytes;
        // The total with the kiosk's currency sign in front of it.
        const auto total = bytes.find("TOTAL: ");
        receipts += total != std::string::npos && bytes.find("21.00\n", total) == bytes.find('\n', total) - 5;
    }
    EXPECT_EQ(receipts, 1) << "one guest receipt beside the kitchen ticket";
}

}  // namespace
}  // namespace qrn
