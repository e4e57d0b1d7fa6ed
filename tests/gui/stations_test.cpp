// The stations end to end in the real window: a till and a kitchen display as two host
// processes on loopback, orders entered by taps, a loopback printer, and the customer window.
// Screenshots of each station are kept under <build>/gui-artefacts/.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "gui/gui_session.hpp"
#include "printing/capture.hpp"
#include "printing/receipt.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

class Stations : public ::testing::Test {
  protected:
    // Wide enough for the till and the kitchen windows side by side: a window that another one
    // covers is not redrawn, and its screenshots would show an old frame.
    XSession x{1920, 780};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode,
                                              const WebDriverSession::Env& env = {},
                                              std::optional<unsigned short> own_port = {}) {
        std::filesystem::create_directories(dir / name);
        return std::make_unique<WebDriverSession>(
            x, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode,
                                     "--server-port=" + std::to_string(own_port.value_or(port))},
            env);
    }

    std::unique_ptr<WebDriverSession> till(bool first_start = true,
                                           const WebDriverSession::Env& env = {}) {
        auto t = station("till", "pos", env);
        t->set_window_rect(0, 0, 1024, 768);
        EXPECT_TRUE(test::ready(*t));
        if (first_start) {
            test::first_start(*t);
            EXPECT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
        }
        return t;
    }

    std::unique_ptr<WebDriverSession> kitchen() {
        auto k = station("kitchen", "kitchen");
        k->set_window_rect(1024, 0, 896, 768);
        // Drawn once the till's replay and its answer to the setup request are in.
        EXPECT_TRUE(test::ready(*k));
        EXPECT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));
        return k;
    }

    // Taps an order: the table, one tap per item, Send. Answers the order number the till shows.
    static std::string order_by_taps(WebDriverSession& t, int table,
                                     const std::vector<std::string>& items) {
        auto before = t.execute("return qrnTill.state.orders.length").get<int>();
        t.click("#view-floor");
        t.click(".table-tile[data-table='" + std::to_string(table) + "']");
        for (const auto& item : items) t.click(".product[data-name='" + item + "']");
        t.click("#send");
        EXPECT_TRUE(holds(t, "return qrnTill.state.orders.length === arguments[0]",
                          Json::array({before + 1})));
        auto number = t.execute("return qrnTill.state.lastSent").get<std::string>();
        EXPECT_NE(t.execute("return document.getElementById('order-numbers').textContent")
                      .get<std::string>()
                      .find(number),
                  std::string::npos);
        return number;
    }

    static Json stored_order(WebDriverSession& t, const std::string& number) {
        auto orders = t.invoke("get_orders");
        for (const auto& o : orders.at("ok"))
            if (o["order_number"] == number) return o;
        return nullptr;
    }

    // The kitchen's tickets in the order of their numbers on screen (oldest first).
    static std::vector<std::string> kitchen_cards(WebDriverSession& k) {
        return k
            .execute(
                "return [...document.querySelectorAll('.ticket-card')]"
                ".sort((a, b) => a.dataset.slot - b.dataset.slot).map((c) => c.dataset.orderId)")
            .get<std::vector<std::string>>();
    }
};

TEST_F(Stations, AnOrderTappedOnTheTillIsCookedAndBumpedBackAsReady) {
    auto t = till();
    auto k = kitchen();
    auto number = order_by_taps(*t, 3, {"Burger", "Fries", "Cola", "Cola"});
    auto order = stored_order(*t, number);
    ASSERT_TRUE(order.is_object()) << number;
    EXPECT_EQ(order["table_number"], 3);
    EXPECT_EQ(order["total"], 20.5);
    screenshot(*t, "till-order.png");

    const auto id = order["id"].get<std::string>();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));
    EXPECT_EQ(kitchen_cards(*k), std::vector<std::string>{id});
    auto card =
        k->execute("return document.querySelector('.ticket-card').innerText").get<std::string>();
    for (const char* text : {"Table 3", "1×\nBurger", "1×\nFries", "2×\nCola"})
        EXPECT_NE(card.find(text), std::string::npos) << text << " in " << card;
    EXPECT_EQ(k->execute("return document.getElementById('allday').innerText.trim()"),
              Json("All day:\n2 Cola\n1 Burger\n1 Fries"));
    screenshot(*k, "kitchen.png");

    k->click(".ticket-card .bump");
    EXPECT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 0"));
    EXPECT_TRUE(
        holds(*k, "return /No orders/.test(document.getElementById('kitchen-empty').textContent)"));
    // The till stores it, shows it on the plan, and the bump is no longer owed.
    t->click("#view-floor");
    EXPECT_TRUE(
        holds(*t,
              "return document.querySelector(\".table-tile[data-table='3']\").dataset.state === "
              "'ready'"));
    EXPECT_EQ(stored_order(*t, number)["status"], "Ready");
    EXPECT_TRUE(holds(*k, "return qrnKitchen.board.outbox.size === 0"));
    screenshot(*t, "till-floor.png");

    // Recall brings it back, and the till follows.
    k->click("#recall");
    k->click("#recall-strip button");
    EXPECT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));
    EXPECT_TRUE(
        test::wait_until([&] { return stored_order(*t, number)["status"] == "Preparing"; }));
}

TEST_F(Stations, ALateKitchenReplaysTheOpenOrdersOfTillAndTabletOnceAndARestartAddsNoDuplicate) {
    auto t = till();
    std::vector<std::string> numbers;
    for (int table : {1, 2, 4}) numbers.push_back(order_by_taps(*t, table, {"Burger"}));
    std::vector<std::string> ids;
    for (const auto& n : numbers) ids.push_back(stored_order(*t, n)["id"].get<std::string>());

    // A tablet announces an order from its own store as a station of the network; the till
    // announces it again so that it is kept for the replay, but does not store it.
    const Json tablet_order = {
        {"id", "tablet-order-1"},
        {"order_number", "T-1"},
        {"table_number", nullptr},
        {"items", Json::array({{{"product_name", "Soup"}, {"quantity", 1}}})},
        {"status", "pending"},
        {"source", "tablet"}};
    auto relayed = t->execute_async(std::string(test::kProvenSocketScript) + R"JS(
        const [port, order, done] = arguments;
        provenSocket(port).then((ws) => {
          ws.send(JSON.stringify({ message_type: 'new_order', source: 'tablet', data: order,
            timestamp: new Date().toISOString() }));
          ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            if (m.message_type === 'new_order' && m.source === 'pos' && m.data.id === order.id) { ws.close(); done(m.data.status); }
          };
        }, done);
        setTimeout(() => done('no answer'), 20000);
    )JS",
                                    Json::array({port, tablet_order}));
    EXPECT_EQ(relayed, "pending");
    EXPECT_TRUE(stored_order(*t, "T-1").is_null());
    ids.push_back("tablet-order-1");

    auto k = kitchen();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 4"));
    EXPECT_EQ(kitchen_cards(*k), ids);
    // Bumped before the restart: the replay shows it as it stands now, off the screen. The
    // till confirms the tablet's order too, so neither bump stays owed.
    k->click(".ticket-card[data-order-id='" + ids[0] + "'] .bump");
    EXPECT_TRUE(
        test::wait_until([&] { return stored_order(*t, numbers[0])["status"] == "Ready"; }));
    k->click(".ticket-card[data-order-id='tablet-order-1'] .bump");
    EXPECT_TRUE(holds(*k, "return qrnKitchen.board.outbox.size === 0"));

    k.reset();
    k = kitchen();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 2"));
    EXPECT_EQ(kitchen_cards(*k), std::vector<std::string>(ids.begin() + 1, ids.end() - 1));
    EXPECT_EQ(k->execute("return qrnKitchen.board.bumped.map((t) => t.order.id)"),
              Json::array({"tablet-order-1", ids[0]}));
    EXPECT_TRUE(stored_order(*t, "T-1").is_null());
}

TEST_F(Stations, TheKitchenShowsALostLinkKeepsItsBumpAndRecoversByItself) {
    auto t = till();
    auto number = order_by_taps(*t, 6, {"Burger", "Fries"});
    auto id = stored_order(*t, number)["id"].get<std::string>();
    auto k = kitchen();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));

    // The till's window closes (its session ends), and its station server goes with the process.
    t.reset();
    EXPECT_TRUE(holds(*k, "return document.getElementById('link').dataset.state === 'down'"));
    EXPECT_EQ(k->execute("return document.getElementById('offline').hidden"), false);
    auto bar =
        k->execute("return document.getElementById('offline').textContent").get<std::string>();
    EXPECT_TRUE(bar.starts_with("No link to the till since ")) << bar;
    // The card stays; a bump made now is kept.
    EXPECT_EQ(kitchen_cards(*k), std::vector<std::string>{id});
    k->click(".ticket-card .bump");
    EXPECT_EQ(k->execute("return qrnKitchen.board.outbox.size"), 1);
    screenshot(*k, "kitchen-offline.png");

    t = till(false);
    EXPECT_TRUE(holds(*k, "return document.getElementById('link').dataset.state === 'live'"));
    EXPECT_TRUE(test::wait_until([&] { return stored_order(*t, number)["status"] == "Ready"; }));
    EXPECT_TRUE(holds(*k, "return qrnKitchen.board.outbox.size === 0"));
    EXPECT_EQ(k->execute("return document.getElementById('offline').hidden"), true);
    EXPECT_TRUE(kitchen_cards(*k).empty());
}

TEST_F(Stations, CustomerWindowMirrorsTheTicketAndPrintsArriveByteForByte) {
    test::TcpSink printer;
    auto t = till();
    // Both printers on the loopback listener, set through the settings screen (with the PIN,
    // chosen on this till's first ask).
    t->click("#open-settings");
    test::give_staff_pin(*t);
    const std::string printer_port = "127.0.0.1:" + std::to_string(printer.port());
    t->execute(R"JS(
        for (const name of ['setting-receiptPrinterPort', 'setting-kitchenPrinterPort'])
          document.getElementById(name).value = arguments[0];
    )JS",
               Json::array({printer_port}));
    screenshot(*t, "till-settings.png");
    t->click("#save-settings");
    EXPECT_EQ(
        t->execute("return JSON.parse(localStorage.getItem('qrn.settings')).kitchenPrinterPort"),
        printer_port);

    // An occasional action: in the bar where it fits, behind "More" where it does not.
    if (t->execute("return document.getElementById('customer-display').checkVisibility()") ==
        true) {
        t->click("#customer-display");
    } else {
        t->click("#more-actions");
        t->click("[data-action='customer-display']");
    }
    ASSERT_TRUE(test::wait_until([&] { return t->handles().size() == 2; }));
    // Idle, the welcome fills the screen.
    ASSERT_TRUE(t->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(holds(*t,
                      "return document.getElementById('customer-view').getBoundingClientRect()"
                      ".width >= innerWidth * 0.9"));
    screenshot(*t, "customer-idle.png");
    ASSERT_TRUE(t->switch_to_url_ending("index.html"));
    auto number = order_by_taps(*t, 2, {"Burger", "Fries", "Cola"});

    // The kitchen ticket: exactly the bytes the renderer makes of the document the till sent.
    auto tickets = printer.wait_for(1);
    ASSERT_EQ(tickets.size(), 1u);
    auto render = [&](int index) {
        EXPECT_TRUE(
            holds(*t, "return qrnTill.stats.prints.length > arguments[0]", Json::array({index})));
        auto doc =
            t->execute("return qrnTill.stats.prints[arguments[0]].doc", Json::array({index}));
        auto receipt = OrderReceipt::from_json(doc);
        EXPECT_TRUE(receipt) << receipt.error();
        auto bytes = generate_receipt_content(80, *receipt);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(tickets[0], render(0));
    for (const auto& text : {std::string("KITCHEN ORDER"), std::string("Burger"), number})
        EXPECT_NE(tickets[0].find(text), std::string::npos) << text;

    ASSERT_TRUE(t->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(holds(*t, "return document.querySelectorAll('#customer-lines li').length === 3"));
    EXPECT_TRUE(
        holds(*t, "return /18\\.00/.test(document.getElementById('customer-total').textContent)"));
    screenshot(*t, "customer-order.png");

    ASSERT_TRUE(t->switch_to_url_ending("index.html"));
    t->click("#pay");
    for (const char* key : {"2", "0"})
        t->click(std::string(".keypad [data-key='") + key + "']");
    EXPECT_TRUE(holds(
        *t,
        "return /Change due: .*2\\.00/.test(document.getElementById('change-due').textContent)"));
    screenshot(*t, "till-pay.png");
    t->click("#confirm-payment");

    auto prints = printer.wait_for(2);
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[1], render(1));
    EXPECT_NE(prints[1].find("TOTAL"), std::string::npos);
    EXPECT_EQ(stored_order(*t, number)["status"], "Served");
    EXPECT_EQ(t->invoke("list_pending_print_jobs"), Json({{"ok", Json::array()}}));

    ASSERT_TRUE(t->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(holds(
        *t, "return document.getElementById('customer-thanks')?.textContent === 'Thank you!'"));
    EXPECT_TRUE(
        holds(*t, "return /2\\.00/.test(document.getElementById('customer-change')?.textContent)"));
    screenshot(*t, "customer-paid.png");

    // A kitchen's bump that arrives after the payment does not reopen the order: the till
    // answers with the order's final status instead.
    ASSERT_TRUE(t->switch_to_url_ending("index.html"));
    auto id = stored_order(*t, number)["id"].get<std::string>();
    auto k = kitchen();
    auto answer = k->execute_async(std::string(test::kProvenSocketScript) + R"JS(
        const [port, id, done] = arguments;
        provenSocket(port).then((ws) => {
          ws.send(JSON.stringify({ message_type: 'order_bump', source: 'kitchen',
            data: { order_id: id, status: 'ready' }, timestamp: new Date().toISOString() }));
          ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            if (m.message_type === 'order_status_update' && m.data.order_id === id) { ws.close(); done(m.data.status); }
          };
        }, done);
        setTimeout(() => done('no answer'), 20000);
    )JS",
                                   Json::array({port, id}));
    EXPECT_EQ(answer, "served");
    EXPECT_EQ(stored_order(*t, number)["status"], "Served");
}

// No key given to either host: the till makes the restaurant's key on its first start, and the
// kitchen is refused until it is paired with a code from the till's screen. Five wrong codes
// lock the code; a new one pairs the kitchen, which then cooks and bumps an order as before.
TEST_F(Stations, AKitchenPairedFromTheTillScreenCooksAndBumpsAndWrongCodesLockTheCode) {
    const WebDriverSession::Env unkeyed = {{"QRN_STATION_KEY", ""}};
    auto t = till(true, unkeyed);
    auto k = station("kitchen", "kitchen", unkeyed);
    k->set_window_rect(1024, 0, 896, 768);
    // An unpaired kitchen asks for a code at once and hears nothing meanwhile; it says it was
    // never paired (not "Reconnecting"), and offers no loopback address as the till's.
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('pair-code')"));
    EXPECT_TRUE(holds(*k, "return document.getElementById('link').dataset.state === 'unpaired'"));
    EXPECT_EQ(k->execute("return document.getElementById('pair-address').value"), "");
    screenshot(*k, "kitchen-pairing.png");

    // Until it is paired, whatever the kitchen's page sends is dropped: a forged bump, a forged
    // "served" and a forged order for the till's open order change nothing, and it hears only
    // the challenge.
    const auto waiting = order_by_taps(*t, 2, {"Fries"});
    const auto waiting_id = stored_order(*t, waiting)["id"].get<std::string>();
    auto heard = k->execute_async(R"JS(
        const [port, id, done] = arguments;
        const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
        const got = [];
        const envelope = (type, data) => JSON.stringify({ message_type: type, data, source: 'kitchen',
          timestamp: new Date().toISOString() });
        ws.onopen = () => {
          ws.send(envelope('order_bump', { order_id: id, status: 'ready' }));
          ws.send(envelope('order_status_update', { order_id: id, status: 'served' }));
          ws.send(envelope('new_order', { id, items: [] }));
        };
        ws.onmessage = (e) => got.push(JSON.parse(e.data).message_type);
        ws.onclose = () => done(got);
        setTimeout(() => done(got.concat('still open')), 15000);
    )JS",
                                  Json::array({port, waiting_id}));
    EXPECT_EQ(heard, Json::array({"station_challenge"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(stored_order(*t, waiting)["status"], "Pending");
    EXPECT_EQ(t->execute("return qrnTill.state.orders.some((o) => o.id === arguments[0])",
                         Json::array({waiting_id})),
              true);

    int taps = 0;
    auto tap = [&](WebDriverSession& s, const std::string& css) {
        s.click(css);
        ++taps;
    };
    auto shown_code = [&] {
        EXPECT_TRUE(
            holds(*t,
                  "return /^\\d{3} "
                  "\\d{3}$/.test(document.getElementById('pair-digits')?.textContent ?? '')"));
        auto text = t->execute("return document.getElementById('pair-digits').textContent")
                        .get<std::string>();
        return text.substr(0, 3) + text.substr(4);
    };
    // As a 2D scanner types the till's QR code: the till's address (loopback here) with the code.
    auto enter = [&](const std::string& code) {
        k->execute(
            "const c = document.getElementById('pair-code'); c.value = arguments[0];"
            "c.dispatchEvent(new Event('input'));",
            Json::array({"QRN-PAIR:127.0.0.1:" + std::to_string(port) + ":" + code}));
        tap(*k, "#pair-submit");
    };
    auto status = [&] {
        return k->execute("return document.getElementById('pair-status')?.textContent ?? ''")
            .get<std::string>();
    };

    tap(*t, "#stations");
    tap(*t, "#pair-station");
    // Staff say what the new device is before the code shows.
    screenshot(*t, "till-pairing-role.png");
    tap(*t, "#pair-role-kitchen");
    const auto first = shown_code();
    screenshot(*t, "till-pairing-code.png");
    const std::string wrong = first == "000000" ? "000001" : "000000";
    for (int i = 1; i <= 5; ++i) {
        enter(wrong);
        ASSERT_TRUE(
            holds(*k,
                  "return /wrong code/.test(document.getElementById('pair-status').textContent) && "
                  "!document.getElementById('pair-submit').disabled"));
        if (i < 5) k->execute("document.getElementById('pair-status').textContent = ''");
    }
    EXPECT_NE(status().find("locked"), std::string::npos) << status();
    enter(first);
    ASSERT_TRUE(holds(*k,
                      "return /locked after 5 wrong "
                      "tries/.test(document.getElementById('pair-status').textContent)"));
    screenshot(*k, "kitchen-pairing-locked.png");

    // The road a restaurant takes: Stations, Pair a station on the till; the code and Pair on
    // the kitchen.
    taps = 1;  // the Stations screen is still open on the till
    tap(*t, "#pair-station");
    tap(*t, "#pair-role-kitchen");
    enter(shown_code());
    ASSERT_TRUE(holds(*k, "return document.getElementById('link')?.dataset.state === 'live'"));
    std::printf("[figure] taps to pair a kitchen from the till: %d\n", taps);
    EXPECT_LE(taps, 4);
    ASSERT_TRUE(
        holds(*t, "return /Kitchen/.test(document.getElementById('paired-stations').textContent)"));
    EXPECT_TRUE(holds(
        *t, "return document.querySelector('#paired-stations .light').dataset.state === 'live'"));
    screenshot(*t, "till-stations.png");
    t->execute("document.querySelector('.backdrop').click()");

    auto number = order_by_taps(*t, 5, {"Burger", "Cola"});
    const auto id = stored_order(*t, number)["id"].get<std::string>();
    // The order that waited is replayed to the newly paired kitchen, then the new one.
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 2"));
    EXPECT_EQ(kitchen_cards(*k), (std::vector<std::string>{waiting_id, id}));
    k->click(".ticket-card[data-order-id='" + id + "'] .bump");
    EXPECT_TRUE(test::wait_until([&] { return stored_order(*t, number)["status"] == "Ready"; }));
    screenshot(*k, "kitchen-paired.png");
}

// Till A serves the network, till B stands by as the next hub candidate. Till A's machine
// stops: till B takes over by itself, the kitchen finds it (its link light says so throughout),
// keeps till A's open order, and an order taken on till B reaches the kitchen.
TEST_F(Stations, WhenTheTillThatServesStopsTheNextTillTakesOverAndTheKitchenFollows) {
    auto a = till();
    const unsigned short port_b = test::free_loopback_port();
    auto b = station("till-b", "pos", {}, port_b);
    b->set_window_rect(0, 0, 1024, 768);
    test::first_start(*b);
    ASSERT_TRUE(holds(*b, "return !!document.querySelector('.table-tile')"));

    auto id_of = [](WebDriverSession& s) {
        return s.invoke("get_station_network_identity")["ok"]["stationId"].get<std::string>();
    };
    const Json candidates = Json::array(
        {{{"stationId", id_of(*a)}, {"name", "Till A"}, {"address", "127.0.0.1"}, {"port", port}},
         {{"stationId", id_of(*b)},
          {"name", "Till B"},
          {"address", "127.0.0.1"},
          {"port", port_b}}});
    auto roster = a->invoke("set_hub_candidates", Json{{"candidates", candidates}});
    ASSERT_TRUE(roster.contains("ok")) << roster.dump();
    // What pairing till B would have given it.
    ASSERT_EQ(b->invoke("save_hub_roster", Json{{"roster", roster["ok"]}}), Json({{"ok", true}}));
    EXPECT_TRUE(holds(*b, "return /Till A/.test(document.getElementById('link').dataset.hub)"))
        << b->execute("return document.getElementById('link').textContent").dump()
        << b->invoke("get_station_network_status").dump()
        << b->invoke("get_station_network_identity").dump()
        << a->invoke("get_station_network_status").dump();

    auto k = kitchen();
    EXPECT_TRUE(holds(*k, "return document.getElementById('link').dataset.hub === 'Till A'"));
    auto number = order_by_taps(*a, 4, {"Burger"});
    const auto waiting = stored_order(*a, number)["id"].get<std::string>();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 1"));
    screenshot(*k, "failover-before.png");

    a->execute("setTimeout(() => window.__QRN__.invoke('close_window'), 300);");
    a.reset();
    // The light turns blue while the kitchen looks for the till that takes over.
    EXPECT_TRUE(
        holds(*k, "return document.getElementById('link').dataset.state === 'taking-over'"));
    screenshot(*k, "failover-during.png");
    EXPECT_TRUE(holds(*k, "return document.getElementById('link').dataset.hub === 'Till B'"));
    EXPECT_TRUE(holds(*b, "return document.getElementById('link').dataset.hub === 'Till B'"));
    screenshot(*k, "failover-after.png");
    // Till A's order is still on the kitchen's screen, once.
    EXPECT_EQ(kitchen_cards(*k), std::vector<std::string>{waiting});

    auto from_b = order_by_taps(*b, 2, {"Cola"});
    const auto id_b = stored_order(*b, from_b)["id"].get<std::string>();
    ASSERT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 2"));
    EXPECT_EQ(kitchen_cards(*k), (std::vector<std::string>{waiting, id_b}));
    k->click(".ticket-card[data-order-id='" + id_b + "'] .bump");
    EXPECT_TRUE(test::wait_until([&] { return stored_order(*b, from_b)["status"] == "Ready"; }));
    screenshot(*b, "failover-till-b.png");
}

}  // namespace
}  // namespace qrn
