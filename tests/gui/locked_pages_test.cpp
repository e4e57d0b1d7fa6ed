// The locked station pages in the real window: the kiosk fills the screen, stays on its own page
// and keeps to its own commands; no frame reaches the host; staff get into the kiosk's settings,
// out of the kiosk and into the manager console only with the manager PIN, and the console locks
// itself again. Screenshots (kiosk-locked.png, kiosk-pin.png, console-pin.png) go to
// <build>/gui-artefacts/.

#include <gtest/gtest.h>

#include <thread>

#include "gui/gui_session.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::screenshot;
using test::WebDriverSession;
using test::XSession;

class LockedPages : public ::testing::Test {
  protected:
    XSession x{1280, 800};
    test::TempDir dir;

    std::unique_ptr<WebDriverSession> open(const std::string& mode) {
        return std::make_unique<WebDriverSession>(x, dir.path(), dir.path(),
                                                  std::vector<std::string>{"--mode=" + mode});
    }
    static Json refused(const std::string& command) {
        return {{"error", "Not allowed on this station: " + command}, {"type", "string"}};
    }
};

// What a frame tries to reach the host by, and nothing answers.
constexpr const char* kFrameProbe = R"JS(
    const done = arguments[arguments.length - 1];
    const call = JSON.stringify({ cmd: 'get_app_version', args: {} });
    const tried = [];
    const ask = (road, attempt) => {
      try {
        attempt().then((answer) => done({ road, answer }), (e) => tried.push(`${road}: ${e}`));
      } catch (e) {
        tried.push(`${road}: ${e}`);
      }
    };
    ask('its own bridge', () => window.__QRN__.invoke('get_app_version'));
    ask('the page bridge', () => parent.__QRN__.invoke('get_app_version'));
    ask('the handler', () => window.webkit.messageHandlers.qrn.postMessage(call));
    try {
      parent.document.dispatchEvent(new CustomEvent('qrn-call', { detail: `1:${call}` }));
    } catch (e) {
      tried.push(`the page's events: ${e}`);
    }
    setTimeout(() => done({ none: tried }), 2000);
)JS";

TEST_F(LockedPages, TheKioskFillsTheScreenKeepsItsPageAndOnlyStaffLeaveIt) {
    test::LoopbackHttpServer elsewhere([](const test::HttpRequest&) {
        return test::HttpResponse{200, "<p>elsewhere</p>", "text/html"};
    });
    auto k = open("kiosk");
    ASSERT_TRUE(holds(*k, "return !!window.qrnKiosk?.started"));
    std::string window;
    ASSERT_TRUE(test::wait_until([&] {
        auto all = x.client_windows();
        if (all.empty()) return false;
        window = all.front();
        auto g = x.geometry(window);
        return x.fullscreen(window) && g.x == 0 && g.y == 0 && g.width == 1280 && g.height == 800;
    }));
    EXPECT_TRUE(x.has_state(window, "ABOVE"));
    // What leaves a window through the window manager leaves the kiosk where it is.
    auto full = [&] {
        auto g = x.geometry(window);
        return x.fullscreen(window) && !x.minimised(window) && g.width == 1280 && g.height == 800;
    };
    for (auto ask :
         {XSession::Ask::LeaveFullScreen, XSession::Ask::Minimise, XSession::Ask::Close}) {
        x.ask_window_manager(window, ask);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(test::wait_until(full)) << static_cast<int>(ask);
    }
    EXPECT_EQ(x.client_windows(), std::vector<std::string>{window});
    screenshot(*k, "kiosk-locked.png");

    // Other stations' commands are refused and do nothing: the host is still there to answer.
    EXPECT_EQ(k->invoke("restart_app"), refused("restart_app"));
    EXPECT_EQ(k->invoke("install_hardware_driver", {{"deviceData", Json::object()}}),
              refused("install_hardware_driver"));
    EXPECT_EQ(k->invoke("local_agent_run_mutation", {{"action", "restart_spooler"}}),
              refused("local_agent_run_mutation"));
    EXPECT_EQ(k->invoke("get_app_version"), Json({{"ok", "1.2.20"}}));

    // A sandboxed frame in the page gets no answer, by any road.
    k->execute(R"JS(
        const frame = document.createElement('iframe');
        frame.id = 'probe';
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = '<p>a frame</p>';
        document.body.append(frame);
    )JS");
    k->switch_to_frame("#probe");
    auto probe = k->execute_async(kFrameProbe);
    k->switch_to_top();
    EXPECT_TRUE(probe.contains("none")) << probe.dump();
    EXPECT_EQ(k->execute("return typeof window.webkit?.messageHandlers?.qrn"), "undefined");

    // Nothing takes the kiosk elsewhere or closes it: not a link, a script or a new window
    // pointing at another page, not the page's own close.
    k->execute("window.stillHere = true");
    k->execute(R"JS(
        const away = arguments[0];
        const link = Object.assign(document.createElement('a'), { href: away, id: 'away' });
        link.textContent = 'elsewhere';
        document.body.append(link);
        window.open(away);
        setTimeout(() => { location.href = away; }, 0);
        setTimeout(() => { location.href = 'about:blank'; }, 100);
        setTimeout(() => window.close(), 200);
    )JS",
               Json::array({elsewhere.base_url() + "/"}));
    k->click("#away");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(k->current_url(), "qrn://localhost/index.html");
    EXPECT_EQ(k->handles().size(), 1u);
    EXPECT_EQ(k->execute("return window.stillHere === true"), true);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_TRUE(x.fullscreen(window));
    k->execute(
        "document.getElementById('probe').remove(); document.getElementById('away').remove()");

    // Staff: the settings need the PIN (chosen now, on this kiosk's first ask); Leave closes the
    // kiosk, and with it the application.
    k->execute(
        "document.getElementById('open-settings').dispatchEvent("
        "new MouseEvent('click', {bubbles: true, detail: 0}))");
    ASSERT_TRUE(holds(*k, "return document.getElementById('pin-form')?.dataset.mode === 'choose'"));
    EXPECT_EQ(k->execute("return !!document.getElementById('setting-teyaBaseUrl')"), false);
    k->execute("document.getElementById('pin-input').value = '24'");
    screenshot(*k, "kiosk-pin.png");
    test::give_staff_pin(*k);
    ASSERT_TRUE(holds(*k, "return !!document.getElementById('setting-teyaBaseUrl')"));
    screenshot(*k, "kiosk-settings.png");
    k->execute("setTimeout(() => document.getElementById('leave-kiosk').click(), 0)");
    EXPECT_TRUE(test::wait_until([&] { return x.client_windows().empty(); }));
}

TEST_F(LockedPages, TheConsoleOpensWithThePinAndLocksItselfAgain) {
    auto m = open("manager");
    // Before the PIN: its prompt over the whole window, and no section of the console.
    ASSERT_TRUE(holds(*m, "return document.getElementById('pin-form')?.dataset.mode === 'choose'"));
    EXPECT_EQ(m->execute("return !!document.getElementById('section')"), false);
    test::give_staff_pin(*m);
    ASSERT_TRUE(holds(*m, "return qrnManager.section === 'menu'"));
    m->click("button[data-section='printers']");
    ASSERT_TRUE(holds(*m, "return !!document.getElementById('receipt-port')"));

    // Five minutes without a touch: locked, the section's page emptied under the prompt.
    m->execute("qrnManager.idle.fire()");
    ASSERT_TRUE(holds(*m, "return document.getElementById('pin-form')?.dataset.mode === 'enter'"));
    EXPECT_EQ(m->execute("return document.getElementById('section').children.length"), 0);
    m->execute("document.getElementById('pin-input').value = '0000'");
    m->click("#pin-ok");
    ASSERT_TRUE(
        holds(*m, "return document.getElementById('pin-status').textContent === 'Wrong PIN.'"));
    screenshot(*m, "console-pin.png");
    test::give_staff_pin(*m);
    ASSERT_TRUE(holds(*m, "return !!document.getElementById('receipt-port')"));

    // Staff change the PIN: the current one is needed, and the new one opens the console.
    m->click("#change-pin-rail");
    ASSERT_TRUE(holds(*m, "return !!document.getElementById('change-pin')"));
    m->execute(
        "const [current, next] = arguments;"
        "document.getElementById('pin-current').value = current;"
        "document.getElementById('pin-new').value = next;"
        "document.getElementById('pin-new-again').value = next;",
        Json::array({test::kTestStaffPin, "97531"}));
    m->click("#change-pin-ok");
    ASSERT_TRUE(holds(*m, "return !document.getElementById('change-pin')"));
    m->click("#lock-console");
    test::give_staff_pin(*m, "97531");
    EXPECT_TRUE(holds(*m, "return qrnManager.section === 'printers'"));
}

}  // namespace
}  // namespace qrn
