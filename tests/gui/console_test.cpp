// The kiosk and the manager console in the real window: the console's menu change reaches the
// till running on the same machine at once (the console is a station of its own there), its print preview is the stream a loopback printer receives, its day
// report matches totals summed here, a kiosk without card payment takes no order, and one paid by
// card sends its order the till's road.
// Screenshots of each screen go to <build>/gui-artefacts/.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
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

class Console : public ::testing::Test {
  protected:
    XSession x{1280, 800};
    test::TempDir dir;

    std::unique_ptr<WebDriverSession> open(const std::string& mode, const std::string& query = "",
                                           const WebDriverSession::Env& env = {},
                                           std::vector<std::string> args = {}) {
        args.insert(args.begin(), "--mode=" + mode);
        auto s = std::make_unique<WebDriverSession>(x, dir.path(), dir.path(), args, env);
        // A kiosk fills the screen by itself.
        if (mode != "kiosk") s->set_window_rect(0, 0, 1280, 800);
        if (!query.empty()) s->navigate(s->current_url() + query);
        // The console opens with the manager PIN (chosen on its first start).
        if (mode == "manager") test::give_staff_pin(*s);
        return s;
    }

    // What no station's page may call: through the headless bridge on the same data.
    std::vector<Json> host(const std::vector<std::pair<std::string, Json>>& calls,
                           const WebDriverSession::Env& env = {}) {
        return test::headless_calls(dir.path(), calls, env);
    }

    static void open_kiosk_settings(WebDriverSession& k) {
        k.execute(
            "document.getElementById('open-settings').dispatchEvent("
            "new MouseEvent('click', {bubbles: true, detail: 0}))");
        test::give_staff_pin(k);
        EXPECT_TRUE(holds(k, "return !!document.getElementById('setting-teyaClientSecret')"));
    }

    static void section(WebDriverSession& m, const std::string& key) {
        m.click("button[data-section='" + key + "']");
        EXPECT_TRUE(holds(m, "return qrnManager.section === arguments[0]", Json::array({key})));
        // Each section says when its data is in.
        EXPECT_TRUE(test::ready(m));
    }
};

// The console and the till on one machine (one data folder): each edit in the console is on the
// running till at once, without a restart.
TEST_F(Console, MenuEditedInTheConsoleIsOnTheTillOfItsMachineAtOnce) {
    const std::vector<std::string> network = {"--server-port=" +
                                              std::to_string(test::free_loopback_port())};
    std::unique_ptr<WebDriverSession> t;
    {
        auto m = open("manager", "", {}, network);
        ASSERT_TRUE(holds(*m, "return !!document.getElementById('product-name')"));
        m->execute(R"JS(
            const set = (id, v) => { document.getElementById(id).value = v; };
            set('product-name', 'Lentil Soup'); set('product-category', 'Starters');
            set('product-price', '4.75'); set('product-description', 'With bread');
        )JS");
        m->click("#save-product");
        ASSERT_TRUE(
            holds(*m, "return /Lentil Soup/.test(document.getElementById('menu-card').innerText)"));
        // The till starts beside the console; the console joins the till's network.
        t = open("pos", "", {}, network);
        ASSERT_TRUE(test::ready(*t));
        ASSERT_TRUE(holds(*m, "return document.getElementById('link')?.dataset.state === 'live'"));
        EXPECT_NE(m->invoke("get_station_network_identity")["ok"]["stationId"],
                  t->invoke("get_station_network_identity")["ok"]["stationId"])
            << "the console speaks as a station of its own";
        m->execute(R"JS(
            const set = (id, v) => { document.getElementById(id).value = v; };
            set('product-name', 'Old Special'); set('product-category', 'Starters'); set('product-price', '9');
        )JS");
        m->click("#save-product");
        const auto saved = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            holds(*t, "return qrnTill.state.products.some((p) => p.name === 'Old Special')"));
        std::printf("[figure] console Save to the product on the till of its machine: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - saved)
                                               .count()));
        ASSERT_TRUE(
            holds(*m, "return /Old Special/.test(document.getElementById('menu-card').innerText)"));
        // Off sale: still in the editor, gone from the tills.
        auto id = m->invoke("list_all_products")["ok"];
        std::string special;
        for (const auto& p : id)
            if (p["name"] == "Old Special") special = p["id"].get<std::string>();
        ASSERT_FALSE(special.empty());
        m->click("button[data-availability='" + special + "']");
        ASSERT_TRUE(holds(
            *m,
            "return document.querySelector(\"button[data-availability='\" + arguments[0] + \"']\")"
            "?.getAttribute('aria-pressed') === 'false'",
            Json::array({special})));
        // A bad price is refused in words, and nothing is stored.
        m->execute(
            "document.getElementById('product-name').value = 'Bad'; "
            "document.getElementById('product-category').value = 'Starters'; "
            "document.getElementById('product-price').value = '-2';");
        m->click("#save-product");
        EXPECT_TRUE(holds(*m,
                          "return /price must be a "
                          "number/.test(document.getElementById('product-card').innerText)"));
        screenshot(*m, "manager-menu.png");

        section(*m, "floor");
        m->execute(R"JS(
            const set = (id, v) => { document.getElementById(id).value = v; };
            set('table-number', '7'); set('table-capacity', '6'); set('table-area', 'Terrace');
            set('table-x', '2'); set('table-y', '1');
        )JS");
        m->click("#save-table");
        ASSERT_TRUE(holds(*m,
                          "return !![...document.querySelectorAll('.plan-table')].find((b) => "
                          "/T7/.test(b.textContent))"));
        screenshot(*m, "manager-floor.png");

        // The kitchen: a station of its own for the starters, which become a course.
        section(*m, "kitchen");
        ASSERT_TRUE(holds(*m, "return !!document.querySelector(\"tr[data-category='Starters']\")"));
        m->execute("document.getElementById('new-station').value = 'Pass'");
        m->click("#stations-card form button");
        ASSERT_TRUE(holds(
            *m,
            "return !!document.querySelector(\"tr[data-category='Starters'] [data-station]\")"));
        m->click("tr[data-category='Starters'] [data-station]");
        m->execute(
            "const s = document.querySelector(\"tr[data-category='Starters'] select\");"
            "s.value = 'Starters'; s.dispatchEvent(new Event('change'));");
        m->click("#save-kitchen");
        ASSERT_TRUE(holds(*m,
                          "return /Saved \\(version "
                          "1\\)/.test(document.getElementById('kitchen-card').innerText)"));
        screenshot(*m, "manager-kitchen.png");
        m->execute("document.getElementById('groups-card').scrollIntoView()");
        screenshot(*m, "manager-kitchen-groups.png");
    }
    // Every edit is on the till that was running throughout.
    EXPECT_TRUE(holds(
        *t,
        "return qrnTill.state.products.some((p) => p.name === 'Lentil Soup' && p.price === 4.75)"));
    EXPECT_TRUE(
        holds(*t, "return !qrnTill.state.products.some((p) => p.name === 'Old Special')"));
    EXPECT_TRUE(holds(
        *t,
        "return qrnTill.state.tables.some((x) => x.table_number === 7 && x.area === 'Terrace')"));
    EXPECT_TRUE(holds(*t, "return qrnTill.state.setup.stations.length === 1"));
    EXPECT_EQ(
        t->execute("const { stations, categories } = qrnTill.state.setup;"
                   "const starters = categories.find((c) => c.category === 'Starters');"
                   "return [stations.map((s) => s.name), starters?.course,"
                   " starters?.stations.length === 1 && starters?.stations[0] === stations[0].id]"),
        Json::array({Json::array({"Pass"}), "Starters", true}));
}

TEST_F(Console, PrintPreviewIsTheStreamThePrinterReceives) {
    test::TcpSink printer;
    auto m = open("manager", "?section=printers");
    ASSERT_TRUE(holds(*m, "return !!document.querySelector('#preview-receipt .paper')"));
    const std::string port = "127.0.0.1:" + std::to_string(printer.port());
    m->execute(
        "document.getElementById('receipt-port').value = arguments[0];"
        "document.getElementById('kitchen-port').value = arguments[0];",
        Json::array({port}));
    m->click("#save-printers");
    m->click("#print-sample");
    auto streams = printer.wait_for(2);
    ASSERT_EQ(streams.size(), 2u);
    auto drawn = [&](const char* which) {
        std::string out;
        for (const auto& b :
             m->execute("return qrnManager.preview.bytes[arguments[0]]", Json::array({which})))
            out.push_back(static_cast<char>(b.get<int>()));
        return out;
    };
    EXPECT_EQ(streams[0], drawn("receipt"));
    EXPECT_EQ(streams[1], drawn("kitchen"));
    // And the page shows that stream as paper: sizes, lines, the cut.
    auto paper =
        m->execute(
             "return document.querySelector('#preview-receipt .paper').getAttribute('aria-label')")
            .get<std::string>();
    // The total with the console's currency sign in front.
    for (const char* text : {"POS ORDER", "Burger x2", "TOTAL: ", "28.50\n", "[CUT]"})
        EXPECT_NE(paper.find(text), std::string::npos) << text << " in " << paper;
    auto kitchen =
        m->execute(
             "return document.querySelector('#preview-kitchen .paper').getAttribute('aria-label')")
            .get<std::string>();
    EXPECT_NE(kitchen.find("*** PREPARE ***"), std::string::npos);
    EXPECT_EQ(kitchen.find("TOTAL"), std::string::npos);
    EXPECT_EQ(m->execute("return [...document.querySelectorAll('#preview-receipt .paper-line')]"
                         ".map((r) => r.style.textAlign + ':' + r.textContent)"
                         ".filter((t) => /POS ORDER|Order No/.test(t))"),
              Json::array({"center:POS ORDER", "left:Order No: PREVIEW-1"}));
    screenshot(*m, "manager-printers.png");

    // Health reads as cards: each with a state word, none with the host's raw keys.
    section(*m, "health");
    EXPECT_TRUE(
        holds(*m,
              "return /Scale/.test(document.getElementById('devices-missing')?.innerText) && "
              "!!document.querySelector('#network-card .health-state')"));
    auto text =
        m->execute("return document.getElementById('section').innerText").get<std::string>();
    for (const char* raw : {"paper_level", "supported_cards", "scan_mode", "null", "\n—\n"})
        EXPECT_EQ(text.find(raw), std::string::npos) << raw << " in " << text;
    screenshot(*m, "manager-health.png");
}

TEST_F(Console, DayReportMatchesTheStoredOrders) {
    // A small day, stored as tills store it: three paid, two open, one cancelled.
    struct Fixture {
        double price;
        int quantity;
        const char* status;
    };
    const Fixture fixture[] = {{12.0, 2, "served"},    {2.5, 3, "served"},
                               {9.5, 1, "served"},     {12.0, 1, "pending"},
                               {4.75, 2, "preparing"}, {30.0, 1, "cancelled"}};
    double total = 0, paid = 0, open_total = 0;
    int count = 0;
    std::vector<std::pair<std::string, Json>> creations;
    for (const auto& f : fixture) {
        Json order = {{"id", ""},
                      {"table_number", 1},
                      {"items", Json::array({{{"product_id", "p"},
                                              {"quantity", f.quantity},
                                              {"product_name", "Item " + std::to_string(f.price)},
                                              {"unit_price", f.price},
                                              {"line_total", f.price * f.quantity}}})},
                      {"total", f.price * f.quantity},
                      {"status", "pending"},
                      {"source", "pos"}};
        creations.emplace_back("create_order_local_first", Json{{"order", order}});
        if (std::string(f.status) == "cancelled") continue;
        ++count;
        total += f.price * f.quantity;
        (std::string(f.status) == "served" ? paid : open_total) += f.price * f.quantity;
    }
    auto created = host(creations);
    std::vector<std::pair<std::string, Json>> statuses;
    for (std::size_t i = 0; i < created.size(); ++i) {
        ASSERT_TRUE(created[i].contains("ok")) << created[i].dump();
        statuses.emplace_back("update_order_status", Json{{"orderId", created[i]["ok"]["order_id"]},
                                                          {"status", fixture[i].status}});
    }
    host(statuses);

    auto m = open("manager");
    ASSERT_TRUE(test::ready(*m));
    section(*m, "report");
    ASSERT_TRUE(holds(*m, "return !!qrnManager.report"));
    auto r = m->execute("return qrnManager.report.report");
    EXPECT_EQ(r["count"], count);
    EXPECT_EQ(r["totalMinor"], std::lround(total * 100));
    EXPECT_EQ(r["paid"]["totalMinor"], std::lround(paid * 100));
    EXPECT_EQ(r["open"]["totalMinor"], std::lround(open_total * 100));
    EXPECT_EQ(r["cancelled"]["count"], 1);
    EXPECT_EQ(m->execute("return document.getElementById('report-count').textContent"),
              std::to_string(count));
    // The host's sums give the very report the page used to compute from every order.
    EXPECT_EQ(m->execute_async(R"JS(
        const [orders, done] = arguments;
        import('./manager/day-report.js').then((r) => {
          const day = document.getElementById('report-day').value;
          const listed = JSON.stringify(r.dayReport(orders, day));
          const summed = JSON.stringify(qrnManager.report.report);
          done(listed === summed || `${listed}\n${summed}`);
        }, (e) => done(String(e)));
    )JS",
                               Json::array({host({{"get_orders", Json::object()}})[0]["ok"]})),
              true);
    screenshot(*m, "manager-report.png");

    section(*m, "sync");
    // Every order waits in the queue until the cloud has it.
    auto queued = host({{"get_sync_queue_size", Json::object()}})[0]["ok"].get<int>();
    EXPECT_GE(queued, static_cast<int>(std::size(fixture)));
    EXPECT_TRUE(
        holds(*m, "return document.querySelectorAll('#sync-card tbody tr').length === arguments[0]",
              Json::array({queued})));
    screenshot(*m, "manager-sync.png");
}

TEST_F(Console, AFailedSyncItemShowsItsErrorAndSendNowEmptiesTheQueue) {
    std::atomic<bool> backend_up{false};
    test::LoopbackHttpServer backend([&](const test::HttpRequest&) {
        return backend_up ? test::HttpResponse{201, R"({"ok":true})"}
                          : test::HttpResponse{503, R"({"error":"maintenance"})"};
    });
    // The host reads the backend address from the environment it is started with.
    setenv("QRN_BACKEND_BASE", backend.base_url().c_str(), 1);
    setenv("QRN_SKIP_REMOTE_SYNC", "false", 1);
    auto m = open("manager", "?section=sync");
    unsetenv("QRN_BACKEND_BASE");
    unsetenv("QRN_SKIP_REMOTE_SYNC");
    ASSERT_TRUE(holds(*m, "return qrnManager.section === 'sync'"));
    Json order = {
        {"id", ""},
        {"items", Json::array({{{"product_id", "p"}, {"quantity", 1}, {"unit_price", 5.0}}})},
        {"total", 5.0},
        {"status", "pending"}};
    ASSERT_TRUE(host({{"create_order_local_first", {{"order", order}}}})[0].contains("ok"));
    // The worker's first try fails; the console shows the item with its error and next try.
    ASSERT_TRUE(holds(*m,
                      "document.querySelector('#sync-card button')?.click();"
                      "return /HTTP 503/.test(document.getElementById('sync-card').innerText)"));
    EXPECT_NE(m->execute("return document.getElementById('sync-card').innerText")
                  .get<std::string>()
                  .find("retrying"),
              std::string::npos);
    screenshot(*m, "manager-sync-failed.png");

    backend_up = true;
    m->click("#send-now");
    // The list is refilled once the queue is read again (the worker may also have sent it).
    ASSERT_TRUE(
        holds(*m,
              "document.querySelector('#sync-card button')?.click();"
              "return /The queue is empty/.test(document.getElementById('sync-card').innerText)"))
        << m->execute("return document.getElementById('sync-card').innerText");
    EXPECT_EQ(host({{"get_sync_queue_size", Json::object()}})[0]["ok"], 0);
    EXPECT_GE(backend.request_count(), 2u);
    screenshot(*m, "manager-sync-sent.png");
}

TEST_F(Console, KioskWithoutCardPaymentTakesNoOrderAndAnIdleKioskDropsItsCart) {
    auto k = open("kiosk");
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('payment-missing')"));
    auto text = k->execute("return document.getElementById('payment-missing').textContent")
                    .get<std::string>();
    EXPECT_NE(text.find("takes no orders"), std::string::npos) << text;
    EXPECT_EQ(k->execute("return document.querySelectorAll('#pay, #eat-in').length"), 0);
    screenshot(*k, "kiosk-closed.png");

    std::vector<std::pair<std::string, Json>> menu;
    for (const auto& [name, price, category] :
         {std::tuple{"Burger", 12.0, "Mains"}, {"Fries", 3.5, "Mains"}, {"Cola", 2.5, "Drinks"}})
        menu.emplace_back(
            "save_product",
            Json{{"product", {{"name", name}, {"price", price}, {"category", category}}}});
    host(menu);
    k->execute(
        "localStorage.setItem('qrn.settings', JSON.stringify("
        "{cardPayment: 'terminal', terminalId: '04B8_0202', kioskIdleSeconds: 15}))");
    k->navigate(k->current_url());
    ASSERT_TRUE(
        holds(*k, "return !!window.qrnKiosk?.started && qrnKiosk.state.products.length === 3"));
    // A terminal chosen in the settings on a host without the terminal command: still closed,
    // and it says which command is missing.
    if (k->invoke("process_terminal_payment").value("error", "") ==
        "command process_terminal_payment not found") {
        ASSERT_TRUE(holds(*k,
                          "return "
                          "/process_terminal_payment/"
                          ".test(document.getElementById('payment-missing')?.textContent)"));
        EXPECT_EQ(host({{"get_orders", Json::object()}})[0], Json({{"ok", Json::array()}}));
    }

    // The guest's road up to payment, with card payment taken as ready (the payment itself
    // needs the payment commands), and the idle reset that drops the cart.
    k->execute(
        "qrnKiosk.state.payment = {ready: true, method: 'terminal'};"
        "qrnKiosk.state.screen = 'start'; qrnKiosk.render(); qrnKiosk.stats.taps = 0;");
    screenshot(*k, "kiosk-start.png");
    k->click("#eat-in");
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'menu'"));
    k->click(".kiosk-cat[data-category='Mains']");
    k->click(".kiosk-product");
    k->click(".kiosk-cat[data-category='Drinks']");
    k->click(".kiosk-product");
    std::cout << "[figure] kiosk taps from the start screen to a 2-item cart, before Pay: "
              << k->execute("return qrnKiosk.stats.taps") << "\n";
    // An item with a note: Options, the note, two of it.
    k->click(".kiosk-cat[data-category='Mains']");
    k->click(".kiosk-options");
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('add-item')"));
    k->execute(
        "document.getElementById('item-notes').value = 'no salt';"
        "document.getElementById('item-notes').dispatchEvent(new Event('input'));");
    k->click("button[aria-label='One more']");
    screenshot(*k, "kiosk-item.png");
    k->click("#add-item");
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.lines.length === 3"));
    EXPECT_EQ(
        k->execute(
            "return qrnKiosk.state.lines.map((l) => l.quantity + ' ' + l.name + '/' + l.notes)"),
        Json::array({"1 Burger/", "1 Cola/", "2 Burger/no salt"}));
    EXPECT_TRUE(
        holds(*k, "return /38\\.50/.test(document.getElementById('kiosk-total').textContent)"));
    screenshot(*k, "kiosk-cart.png");
    ASSERT_TRUE(
        holds(*k, "return qrnKiosk.state.screen === 'start' && qrnKiosk.state.lines.length === 0",
              Json::array(), std::chrono::seconds(40)));
    EXPECT_TRUE(holds(*k, "return !!document.getElementById('eat-in')"));
}

// The card service secret is never kept on disk: a copy stored by an earlier version is removed
// at start, staff enter it in the settings, and after a restart the kiosk asks for it again.
TEST_F(Console, KioskHoldsTheCardSecretInMemoryOnly) {
    auto k = open("kiosk");
    ASSERT_TRUE(holds(*k, "return !!window.qrnKiosk?.started"));
    if (k->invoke("teya_create_payment").value("error", "") ==
        "command teya_create_payment not found")
        GTEST_SKIP() << "this host has no card service commands";
    k->execute(
        "localStorage.setItem('qrn.settings', JSON.stringify({cardPayment: 'teya', "
        "teyaBaseUrl: 'http://127.0.0.1:9', teyaStoreId: 's1', teyaTerminalId: 't1', "
        "teyaClientId: 'c1', teyaClientSecret: 'old-secret'}))");
    k->navigate(k->current_url());
    const std::string asks =
        "return /entered again/.test(document.getElementById('payment-missing')?.textContent)";
    ASSERT_TRUE(holds(*k, asks));
    EXPECT_EQ(k->execute("return /secret/i.test(localStorage.getItem('qrn.settings'))"), false);
    EXPECT_EQ(k->execute("return document.querySelectorAll('#eat-in').length"), 0);
    screenshot(*k, "kiosk-secret-needed.png");

    // Staff: the settings (opened from the keyboard, with the PIN), the secret, Save.
    open_kiosk_settings(*k);
    k->execute("document.getElementById('setting-teyaClientSecret').value = 'new-secret'");
    k->click("#save-settings");
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('eat-in')"));
    EXPECT_EQ(k->execute("return localStorage.getItem('qrn.settings').includes('new-secret')"),
              false);

    k->navigate(k->current_url());
    ASSERT_TRUE(holds(*k, asks));
    EXPECT_EQ(k->execute("return document.querySelectorAll('#eat-in').length"), 0);
}

// A guest's paid order: two items, card payment through a loopback card service that keeps it
// pending until the test lets the terminal approve it, then the order number. The order is in
// the store, waits in the sync queue while the backend is down, and the kitchen printer gets it.
TEST_F(Console, KioskOrderPaidByCardReachesTheStoreTheSyncQueueAndTheKitchen) {
    std::atomic<bool> approved{false};
    test::LoopbackHttpServer card([&](const test::HttpRequest& r) {
        if (r.method == "POST" && r.target == "/oauth/v2/oauth-token")
            return test::HttpResponse{200, R"({"access_token":"tok-k","expires_in":3600})"};
        if (r.method == "POST" && r.target == "/poslink/v3/payment-requests")
            return test::HttpResponse{201, R"({"id":"pr-k1","status":"NEW"})"};
        if (r.method == "GET" && r.target == "/poslink/v1/payment-requests/pr-k1")
            return test::HttpResponse{200, approved ? R"({"id":"pr-k1","status":"SUCCESSFUL"})"
                                                    : R"({"id":"pr-k1","status":"IN_PROGRESS"})"};
        return test::HttpResponse{404, "no route"};
    });
    test::LoopbackHttpServer backend([](const test::HttpRequest&) {
        return test::HttpResponse{503, R"({"error":"down"})"};
    });
    test::TcpSink kitchen;
    auto k = open("kiosk", "",
                  {{"QRN_TEYA_IDENTITY_URL", card.base_url()},
                   {"QRN_TEYA_SANDBOX_IDENTITY_URL", card.base_url()},
                   {"QRN_TEYA_SANDBOX_DOMAIN", "sandbox.invalid"},
                   {"QRN_BACKEND_BASE", backend.base_url()}});
    ASSERT_TRUE(holds(*k, "return !!window.qrnKiosk?.started"));
    if (k->invoke("teya_create_payment").value("error", "") ==
        "command teya_create_payment not found")
        GTEST_SKIP() << "this host has no card service commands";
    std::vector<std::pair<std::string, Json>> menu;
    for (const auto& [name, price, category] :
         {std::tuple{"Burger", 12.0, "Mains"}, {"Cola", 2.5, "Drinks"}})
        menu.emplace_back(
            "save_product",
            Json{{"product", {{"name", name}, {"price", price}, {"category", category}}}});
    host(menu);
    k->navigate(k->current_url());
    ASSERT_TRUE(
        holds(*k, "return !!window.qrnKiosk?.started && qrnKiosk.state.products.length === 2"));

    // Staff set up the card service account and the kitchen printer in the settings.
    open_kiosk_settings(*k);
    k->execute(
        "for (const [key, value] of Object.entries(arguments[0]))"
        "  document.getElementById('setting-' + key).value = value;",
        Json::array({{{"cardPayment", "teya"},
                      {"teyaBaseUrl", card.base_url()},
                      {"teyaStoreId", "store-k"},
                      {"teyaTerminalId", "term-k"},
                      {"teyaClientId", "client-k"},
                      {"teyaClientSecret", "secret-k"},
                      {"kitchenPrinterPort", "127.0.0.1:" + std::to_string(kitchen.port())},
                      // No station network here: the order is told to nobody else's till.
                      {"serverPort", std::to_string(test::refused_port())}}}));
    k->click("#save-settings");
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('eat-in')"));

    // The guest: take away, a burger, a cola, pay.
    const int taps_before = k->execute("return qrnKiosk.stats.taps").get<int>();
    k->click("#take-away");
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'menu'"));
    k->click(".kiosk-cat[data-category='Mains']");
    k->click(".kiosk-product");
    k->click(".kiosk-cat[data-category='Drinks']");
    k->click(".kiosk-product");
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.lines.length === 2"));
    k->click("#pay");
    auto polls = [&] {
        std::size_t n = 0;
        for (const auto& r : card.requests()) n += r.method == "GET";
        return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return polls() >= 1; }));
    EXPECT_EQ(k->execute("return qrnKiosk.state.screen"), "paying");
    screenshot(*k, "kiosk-paying.png");
    approved = true;
    ASSERT_TRUE(holds(*k, "return qrnKiosk.state.screen === 'done'"));
    std::cout << "[figure] kiosk taps from the start screen to a paid 2-item order: "
              << k->execute("return qrnKiosk.stats.taps").get<int>() - taps_before << "\n";
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('store-order-number')"))
        << "an approved payment without a stored order";
    // The guest is called by the call number; the store's order number is under it.
    EXPECT_EQ(k->execute("return document.getElementById('order-number').textContent"), "500");
    const auto number =
        k->execute("return document.getElementById('store-order-number').textContent.slice(6)")
            .get<std::string>();
    // The whole number and the Done button are on the screen, however long the number is.
    EXPECT_EQ(
        k->execute("const n = document.getElementById('order-number').getBoundingClientRect();"
                   "const d = document.getElementById('new-order').getBoundingClientRect();"
                   "return n.top >= 0 && n.right <= innerWidth && d.bottom <= innerHeight"),
        true);
    screenshot(*k, "kiosk-order-number.png");

    // The card service was asked for the cart's total, with the account entered in the settings.
    Json created;
    for (const auto& r : card.requests()) {
        if (r.target == "/oauth/v2/oauth-token") {
            EXPECT_NE(r.body.find("client_secret=secret-k"), std::string::npos) << r.body;
        }
        if (r.method == "POST" && r.target == "/poslink/v3/payment-requests") {
            created = Json::parse(r.body);
            EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-k");
        }
    }
    EXPECT_EQ(created["requested_amount"]["amount"], 1450) << created.dump();
    EXPECT_EQ(created["store_id"], "store-k");
    EXPECT_EQ(created["terminal_id"], "term-k");

    // The store: one order with that number, the two items and the paid amount.
    auto store = host({{"get_orders", Json::object()}, {"list_sync_queue_items", Json::object()}});
    auto orders = store[0]["ok"];
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    const auto& order = orders[0];
    EXPECT_EQ(order["order_number"], number);
    EXPECT_DOUBLE_EQ(order["total"].get<double>(), 14.5);
    std::vector<std::string> items;
    for (const auto& i : order["items"])
        items.push_back(std::to_string(i["quantity"].get<int>()) + " " +
                        i["product_name"].get<std::string>());
    EXPECT_EQ(items, (std::vector<std::string>{"1 Burger", "1 Cola"}));
    const auto order_id = order["id"].get<std::string>();

    // The sync queue: its create item, pushed to the backend and kept while the backend is down.
    auto queued = store[1]["ok"];
    ASSERT_EQ(queued.size(), 1u) << queued.dump();
    EXPECT_EQ(queued[0]["entityId"], order_id);
    EXPECT_EQ(queued[0]["entityType"], "order");
    EXPECT_EQ(queued[0]["action"], "create");
    host({{"trigger_sync_now", Json::object()}},
         {{"QRN_BACKEND_BASE", backend.base_url()}, {"QRN_SKIP_REMOTE_SYNC", "false"}});
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& r : backend.requests())
            if (r.method == "POST" && r.body.find(order_id) != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(host({{"get_sync_queue_size", Json::object()}})[0]["ok"], 1);

    // The kitchen: one ticket with the order's number and items.
    auto tickets = kitchen.wait_for(1);
    ASSERT_EQ(tickets.size(), 1u);
    for (const auto& text : {number, std::string("Burger"), std::string("Cola")})
        EXPECT_NE(tickets[0].find(text), std::string::npos) << text << " in " << tickets[0];
}

}  // namespace
}  // namespace qrn
