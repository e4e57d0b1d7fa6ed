// The real window host under a private X server, driven through WebKitGTK's WebDriver: window
// titles and page globals from start-up, page calls through the bridge, the customer windows and
// full-screen, and the page's policy and connections. Screenshots of the main and customer
// windows are kept under <build>/gui-artefacts/.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "gui/gui_session.hpp"
#include "support/comma_locale.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

namespace bp = boost::process;
using test::WebDriverSession;
using test::XSession;

class WindowHost : public ::testing::Test {
  protected:
    // One monitor of 1280 x 1024 (this X server offers no second one).
    XSession x{1280, 1024};
    test::TempDir dir;

    std::unique_ptr<WebDriverSession> start(const std::vector<std::string>& args,
                                            const WebDriverSession::Env& env = {}) {
        return std::make_unique<WebDriverSession>(x, dir.path(), dir / "data", args, env);
    }
    std::string main_window() {
        std::string id;
        EXPECT_TRUE(test::wait_until([&] {
            auto windows = x.client_windows();
            if (windows.empty()) return false;
            id = windows.front();
            return true;
        }));
        return id;
    }
};

TEST_F(WindowHost, StartUpTitlesTheWindowAndHandsTheModeToThePage) {
    auto app = start({"--mode=kitchen"});
    auto main = main_window();
    EXPECT_TRUE(test::wait_until([&] { return x.title(main) == "Quorvane Kitchen Display"; }))
        << x.title(main);

    // The globals are there when the page's own scripts run, and the page shows them.
    EXPECT_EQ(app->execute("return [window.__QRN_LAUNCH_MODE__, window.__QRN_STATION_PACKAGE__]"),
              Json::array({"kitchen", "manager"}));
    EXPECT_TRUE(test::wait_until([&] {
        return app->execute("return document.getElementById('version').textContent") == "1.2.20";
    }));
    EXPECT_EQ(app->execute("return [document.getElementById('mode').textContent, "
                           "document.getElementById('package').textContent]"),
              Json::array({"kitchen", "manager"}));
    EXPECT_EQ(app->current_url(), "qrn://localhost/index.html");
    app->save_screenshot(test::artefacts_dir() / "main-window-kitchen.png");
}

TEST_F(WindowHost, StationPackageTitleWithoutModeArgument) {
    test::write_file(dir / "station_package.json",
                     R"({"id": "till-2", "mode": "pos", "title": "Till 2 — Garden"})");
    auto app = start({});
    auto main = main_window();
    EXPECT_TRUE(test::wait_until([&] { return x.title(main) == "Till 2 — Garden"; }))
        << x.title(main);
    EXPECT_EQ(app->execute("return [window.__QRN_LAUNCH_MODE__, window.__QRN_STATION_PACKAGE__]"),
              Json::array({"pos", "till-2"}));
    // The till opens over the screen (1280 x 1024 here), not as a small 800 x 600 window.
    EXPECT_TRUE(test::wait_until([&] {
        const auto g = x.geometry(main);
        return g.width > 1200 && g.height > 900;
    })) << x.geometry(main).width << "x" << x.geometry(main).height;
}

TEST_F(WindowHost, BridgeRoundTrips) {
    auto app = start({"--mode=pos"});
    EXPECT_EQ(app->invoke("get_app_version"), Json({{"ok", "1.2.20"}}));
    // Errors reject the promise with the host's text itself.
    EXPECT_EQ(app->invoke("update_order_status", {{"status", "ready"}}),
              Json({{"error",
                     "invalid args `orderId` for command `update_order_status`: command "
                     "update_order_status missing required key orderId"},
                    {"type", "string"}}));
    EXPECT_EQ(app->invoke("get_app_versio"),
              Json({{"error", "command get_app_versio not found"}, {"type", "string"}}));
    // A command the till's screens do not use is refused before it runs.
    EXPECT_EQ(app->invoke("download_file", {{"url", "http://127.0.0.1:9/"}}),
              Json({{"error", "Not allowed on this station: download_file"}, {"type", "string"}}));
}

TEST_F(WindowHost, ASlowCommandLeavesThePageAndOtherCallsAnswering) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    test::LoopbackHttpServer server([&](const test::HttpRequest&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return test::HttpResponse{200, R"({"status":"late"})"};
    });

    // A card payment read from a card service that is slow to answer.
    auto app = start({"--mode=kiosk"});
    app->execute(R"JS(
        window.slow = 'pending';
        window.__QRN__.invoke('teya_get_payment', { accessToken: 't', baseUrl: arguments[0], paymentRequestId: 'p' })
            .then((answer) => { window.slow = answer.status; }, (e) => { window.slow = 'failed: ' + e; });
    )JS",
                 Json::array({server.base_url()}));
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 1; }));

    EXPECT_EQ(app->invoke("get_app_version"), Json({{"ok", "1.2.20"}}));
    EXPECT_EQ(app->execute("return [window.slow, 1 + 1]"), Json::array({"pending", 2}));

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(test::wait_until([&] { return app->execute("return window.slow") == "late"; }));
}

TEST_F(WindowHost, CustomerWindowsAndFullScreen) {
    auto app = start({"--mode=pos"});
    auto main = main_window();

    // Full-screen twice returns the window to where it was.
    auto before = x.geometry(main);
    EXPECT_EQ(app->invoke("toggle_fullscreen"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(test::wait_until([&] { return x.fullscreen(main); }));
    EXPECT_TRUE(test::wait_until([&] {
        auto g = x.geometry(main);
        return g.width == 1280 && g.height == 1024;
    }));
    EXPECT_EQ(app->invoke("toggle_fullscreen"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(test::wait_until([&] { return !x.fullscreen(main); }));
    EXPECT_TRUE(test::wait_until([&] {
        auto g = x.geometry(main);
        return g.width == before.width && g.height == before.height;
    }));

    // The customer display: full-screen on the only monitor, showing the customer view.
    EXPECT_EQ(app->invoke("open_customer_display_window"), Json({{"ok", nullptr}}));
    std::optional<std::string> display;
    ASSERT_TRUE(test::wait_until(
        [&] { return (display = x.window_titled("Customer Display")).has_value(); }));
    EXPECT_TRUE(test::wait_until([&] { return x.fullscreen(*display); }));
    EXPECT_TRUE(test::wait_until([&] {
        auto g = x.geometry(*display);
        return g.x == 0 && g.y == 0 && g.width == 1280 && g.height == 1024;
    }));

    // The mini window opens once, however often it is asked for.
    EXPECT_EQ(app->invoke("open_customer_mini_display_window"), Json({{"ok", nullptr}}));
    EXPECT_EQ(app->invoke("open_customer_mini_display_window"), Json({{"ok", nullptr}}));
    EXPECT_EQ(app->invoke("open_customer_display_window"), Json({{"ok", nullptr}}));
    const std::string mini_title = "Customer Screen — drag to second monitor";
    ASSERT_TRUE(test::wait_until([&] { return x.window_titled(mini_title).has_value(); }));
    EXPECT_EQ(x.client_windows().size(), 3u);
    EXPECT_EQ(app->handles().size(), 3u);
    EXPECT_FALSE(x.fullscreen(*x.window_titled(mini_title)));

    app->save_screenshot(test::artefacts_dir() / "main-window-pos.png");
    ASSERT_TRUE(app->switch_to_url_ending("index.html?mode=customer&view=sale"));
    EXPECT_TRUE(test::wait_until([&] {
        return app->execute("return document.getElementById('customer').dataset.view") == "sale";
    }));

    // The customer windows are the customer display's pages, whichever station opened them: the
    // till's window commands are not theirs.
    ASSERT_TRUE(app->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(test::wait_until([&] {
        return app->execute("return document.getElementById('customer').hidden") == false;
    }));
    app->save_screenshot(test::artefacts_dir() / "customer-display.png");
    for (const char* command : {"exit_fullscreen", "close_window", "toggle_fullscreen"})
        EXPECT_EQ(app->invoke(command),
                  Json({{"error", std::string("Not allowed on this station: ") + command},
                        {"type", "string"}}));
    EXPECT_TRUE(x.fullscreen(*display));
    EXPECT_FALSE(x.fullscreen(main));
    EXPECT_EQ(x.client_windows().size(), 3u);
}

// A listener on another loopback address: stands for a station server elsewhere on the LAN.
class Listener {
  public:
    explicit Listener(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool connected(int wait_ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, wait_ms) == 1;
    }
    // Everything one connection sends until it closes.
    std::string receive_all(int wait_ms) {
        if (!connected(wait_ms)) return {};
        int conn = ::accept(fd_, nullptr, nullptr);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) out.append(buf, n);
        ::close(conn);
        return out;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// GTK takes the C locale from the environment: under a comma locale the receipt's money keeps
// its decimal point.
TEST_F(WindowHost, ReceiptMoneyUnderACommaLocale) {
    Listener printer("127.0.0.1");
    auto app = start({"--mode=pos"}, {{"LOCPATH", test::comma_locale_path().string()},
                                      {"LC_ALL", test::kCommaLocale}});
    Json receipt = Json::parse(R"({"order_number": "A-17", "date": "2026-12-15", "time": "12:30",
        "restaurant_name": "Kafe", "address": "", "phone": "", "customer_name": "",
        "items": [{"name": "Pide", "quantity": 2, "price": 6.25, "notes": ""}],
        "subtotal": 12.5, "tax": 0, "total": 12.5, "payment_method": "Nakit"})");
    EXPECT_EQ(app->invoke("print_receipt",
                          {{"orderData", receipt},
                           {"printerPort", "127.0.0.1:" + std::to_string(printer.port())}}),
              Json({{"ok", nullptr}}));
    const std::string printed = printer.receive_all(30000);
    EXPECT_NE(printed.find("TOTAL: 12.50\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("12,50"), std::string::npos) << printed;
}

// The page runs only its own scripts (no eval), shows no frame, loads pictures only from itself,
// and connects only to itself and to the station network: ws: to any machine of the restaurant,
// but never http: or https:, which the policy's ws: would let through.
TEST_F(WindowHost, ThePagesPolicyAndConnections) {
    Listener other_station("127.0.0.2");
    const std::string other = "127.0.0.2:" + std::to_string(other_station.port());
    auto app = start({"--mode=kitchen"});

    auto refusals = app->execute_async(R"JS(
        const [other, done] = arguments;
        const seen = [];
        document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
        let evaluated;
        try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
        const image = document.createElement('img');
        image.src = `http://${other}/logo.png`;
        const frame = document.createElement('iframe');
        frame.src = 'index.html';
        document.body.append(image, frame);
        const fetched = (url) => fetch(url).then(() => 'answered', () => 'refused');
        Promise.all([fetched(`http://${other}/`), fetched(`https://${other}/`)]).then((fetches) =>
          setTimeout(() => done({ evaluated, fetches, seen: [...new Set(seen)].sort() }), 300));
    )JS",
                                       Json::array({other}));
    EXPECT_EQ(refusals["evaluated"], "EvalError");
    EXPECT_EQ(refusals["seen"], Json::array({"frame-src", "img-src", "script-src"}));
    // The fetches pass the policy (no violation) and are stopped by the host's filter before any
    // connection is made.
    EXPECT_EQ(refusals["fetches"], Json::array({"refused", "refused"}));
    EXPECT_FALSE(other_station.connected(0));

    // ws: reaches any host, so a kitchen display can join the till's station server.
    app->execute("window.station = new WebSocket(arguments[0]);",
                 Json::array({"ws://" + other + "/"}));
    EXPECT_TRUE(other_station.connected(30000));
}

TEST(NoDisplay, SaysSoInOneLineAndOffersHeadless) {
    auto env = boost::this_process::environment();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    bp::ipstream err;
    bp::child child(QRN_EXE_PATH, "--mode=pos", env, bp::std_out > bp::null, bp::std_err > err);
    std::string text, line;
    while (std::getline(err, line)) text += line + "\n";
    child.wait();
    EXPECT_EQ(child.exit_code(), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("no display"), std::string::npos) << text;
    EXPECT_NE(text.find("quorvane-pos --headless"), std::string::npos) << text;
}

}  // namespace
}  // namespace qrn
