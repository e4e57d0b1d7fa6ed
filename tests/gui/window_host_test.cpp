// The real window host under a private X server, driven through WebKitGTK's WebDriver: window
// titles and page globals from start-up, page calls through the bridge, the customer windows,
// full-screen and monitors, and the content security policy. Screenshots of the main and customer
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
}

TEST_F(WindowHost, BridgeRoundTrips) {
    auto app = start({"--mode=pos"});
    EXPECT_EQ(app->invoke("get_app_version"), Json({{"ok", "1.2.20"}}));
    // Errors reject the promise with the host's text itself.
    EXPECT_EQ(app->invoke("download_file", Json::object()),
              Json({{"error",
                     "invalid args `url` for command `download_file`: command download_file "
                     "missing required key url"},
                    {"type", "string"}}));
    EXPECT_EQ(app->invoke("get_app_versio"),
              Json({{"error", "command get_app_versio not found"}, {"type", "string"}}));

    // A page from elsewhere that ends up in the window gets neither the bridge nor answers.
    app->navigate("data:text/html,<p>elsewhere</p>");
    EXPECT_EQ(app->execute("return typeof window.__QRN__"), "undefined");
    EXPECT_EQ(app->execute_async(R"JS(
        const done = arguments[0];
        window.webkit.messageHandlers.qrn.postMessage(JSON.stringify({ cmd: 'get_app_version', args: {} }))
            .then((text) => done(JSON.parse(text)), (e) => done({ rejected: String(e) }));
    )JS"),
              Json({{"error", "calls are accepted only from the station's own pages"}}));
}

TEST_F(WindowHost, ASlowCommandLeavesThePageAndOtherCallsAnswering) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    test::LoopbackHttpServer server([&](const test::HttpRequest&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return test::HttpResponse{200, "late", "text/plain"};
    });

    auto app = start({"--mode=pos"});
    app->execute(R"JS(
        window.slow = 'pending';
        window.__QRN__.invoke('download_file', { url: arguments[0] })
            .then((bytes) => { window.slow = bytes.length; }, (e) => { window.slow = 'failed: ' + e; });
    )JS",
                 Json::array({server.base_url() + "/slow"}));
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 1; }));

    EXPECT_EQ(app->invoke("get_app_version"), Json({{"ok", "1.2.20"}}));
    EXPECT_EQ(app->execute("return [window.slow, 1 + 1]"), Json::array({"pending", 2}));

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(test::wait_until([&] { return app->execute("return window.slow") == 4; }));
}

TEST_F(WindowHost, CustomerWindowsFullScreenAndMonitors) {
    auto app = start({"--mode=pos"});
    auto main = main_window();

    EXPECT_EQ(
        app->invoke("list_monitors"),
        Json(
            {{"ok",
              Json::parse(
                  R"([{"index":0,"name":"screen","width":1280,"height":1024,"primary":true}])")}}));
    EXPECT_EQ(dump_json(app->invoke("list_monitors")["ok"]),
              R"([{"index":0,"name":"screen","width":1280,"height":1024,"primary":true}])");
    // One monitor: nothing to move to, and the window stays as it was.
    EXPECT_EQ(app->invoke("move_window_to_secondary_monitor"), Json({{"ok", false}}));
    EXPECT_FALSE(x.fullscreen(main));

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

    // Window commands act on the window that calls them.
    ASSERT_TRUE(app->switch_to_url_ending("index.html?mode=customer"));
    EXPECT_TRUE(test::wait_until([&] {
        return app->execute("return document.getElementById('customer').hidden") == false;
    }));
    app->save_screenshot(test::artefacts_dir() / "customer-display.png");
    EXPECT_EQ(app->invoke("exit_fullscreen"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(test::wait_until([&] { return !x.fullscreen(*display); }));
    // The page that closes its own window is gone before any answer could reach it. The call
    // leaves the script first, so the driver is not left waiting on a page that no longer exists.
    app->execute("setTimeout(() => window.__QRN__.invoke('close_window'), 0);");
    EXPECT_TRUE(test::wait_until([&] { return !x.window_titled("Customer Display"); }));
    EXPECT_FALSE(x.fullscreen(main));
    EXPECT_EQ(x.client_windows().size(), 2u);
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

TEST_F(WindowHost, ContentSecurityPolicyOnThePage) {
    Listener other_station("127.0.0.2");
    const std::string other = "127.0.0.2:" + std::to_string(other_station.port());
    auto app = start({"--mode=kitchen"});

    // Images come only from the interface itself, data: and https:.
    auto violation = app->execute_async(R"JS(
        const [url, done] = arguments;
        document.addEventListener('securitypolicyviolation',
            (e) => done({ directive: e.effectiveDirective, blocked: e.blockedURI }), { once: true });
        const image = document.createElement('img');
        image.src = url;
        document.body.appendChild(image);
    )JS",
                                        Json::array({"http://" + other + "/logo.png"}));
    EXPECT_EQ(violation["directive"], "img-src");
    EXPECT_EQ(violation["blocked"], "http://" + other + "/logo.png");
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
