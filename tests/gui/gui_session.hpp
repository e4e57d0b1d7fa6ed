#pragma once

// What the window tests run against: a private X server (Xvfb, display number chosen by the
// server) with a window manager, WebKitGTK's WebDriver, and a WebDriver session that starts the
// real quorvane-pos with --automation and drives its windows.

#include <boost/process.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace qrn::test {

// Polls `condition` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A loopback port that was free a moment ago.
unsigned short free_loopback_port();

// Runs a program to completion and returns its standard output.
std::string run_program(const std::string& program, const std::vector<std::string>& args,
                        const boost::process::environment& env);

class XSession {
  public:
    // Starts Xvfb with one screen of the given size and a window manager on it.
    XSession(int width, int height);
    ~XSession();
    const std::string& display() const { return display_; }
    boost::process::environment env() const;  // this process's environment with DISPLAY set

    // Top-level windows managed by the window manager, oldest first.
    std::vector<std::string> client_windows() const;
    std::string title(const std::string& window) const;
    bool fullscreen(const std::string& window) const;
    // Whether the window manager has this _NET_WM_STATE_… atom on the window.
    bool has_state(const std::string& window, const std::string& atom) const;
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(const std::string& window) const;
    // The managed window with this exact title, if there is one.
    std::optional<std::string> window_titled(const std::string& title) const;

    // What a user's window-manager buttons and keys ask for: close the window (its close button,
    // Alt+F4), take it out of full screen, minimise it.
    enum class Ask { Close, LeaveFullScreen, Minimise };
    void ask_window_manager(const std::string& window, Ask ask) const;
    bool minimised(const std::string& window) const;

  private:
    std::string xprop(const std::vector<std::string>& args) const;

    std::string display_;
    boost::process::child xvfb_;
    boost::process::child window_manager_;
};

class WebDriverSession {
  public:
    // Starts WebKitWebDriver in `cwd` and opens a session on quorvane-pos with `args`; `env`
    // is set for both last (a locale, for example).
    using Env = std::vector<std::pair<std::string, std::string>>;
    WebDriverSession(const XSession& x, const std::filesystem::path& cwd,
                     const std::filesystem::path& data, const std::vector<std::string>& args,
                     const Env& env = {});
    ~WebDriverSession();

    Json execute(const std::string& script, Json args = Json::array());
    // Runs a script whose last argument is the completion callback.
    Json execute_async(const std::string& script, Json args = Json::array());
    // window.__QRN__.invoke in the current window: {"ok": result} or {"error": text}, with the
    // result's object keys in the order the host sent them.
    Json invoke(const std::string& command, Json args = Json::object());

    // A real pointer click (a tap) on the first element that matches the CSS selector.
    void click(const std::string& css);
    // Scripts run in the frame of the first element that matches, until switch_to_top.
    void switch_to_frame(const std::string& css);
    void switch_to_top();
    // Places the current window on the screen.
    void set_window_rect(int x, int y, int width, int height);
    void navigate(const std::string& url);
    std::vector<std::string> handles();
    void switch_to(const std::string& handle);
    std::string current_url();
    // Switches to the window whose URL ends with `suffix`; false when there is none.
    bool switch_to_url_ending(const std::string& suffix);
    void save_screenshot(const std::filesystem::path& file);
    // Real key presses, one after the other, as a keyboard (or a USB bump bar) sends them: a
    // character, or a WebDriver key code such as "\uE007" (Enter).
    void press_keys(const std::vector<std::string>& keys);

  private:
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr);
    // The WebDriver reference of the first element that matches.
    Json element(const std::string& css);

    boost::process::child driver_;
    std::string base_;
    std::string session_;
};

// The station key the window tests' hosts share (QRN_STATION_KEY); an empty value in a
// session's env leaves a host to its own kept key and pairings.
inline constexpr const char* kTestStationKey =
    "51a7e3c0de0f4b1f9a2c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f70";

// A page script that opens a proven link to the station network at ws://127.0.0.1:<port>/ as the
// page's own host vouches for it: `await provenSocket(port)` gives, after the hub's welcome, an
// object used like the WebSocket ({send(text), onmessage, close()}) whose frames the page's host
// seals and opens, as the pages' own link does.
inline constexpr const char* kProvenSocketScript = R"JS(
    const provenSocket = (port) => new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      const invoke = (cmd, args) => window.__QRN__.invoke(cmd, args);
      let nonce = '', clientNonce = '', link = null, early = null;
      let sending = Promise.resolve(), opening = Promise.resolve();
      const proven = {
        onmessage: null,
        send: (text) => {
          sending = sending.then(async () => {
            const [frame] = await invoke('seal_station_frames', { link, texts: [text] });
            ws.send(frame);
          });
        },
        close: () => { ws.close(); if (link) invoke('close_station_link', { link }); },
      };
      const hear = (frame) => {
        opening = opening.then(async () => {
          const opened = await invoke('open_station_frames', { link, frames: [frame] });
          for (const text of opened.texts) proven.onmessage?.({ data: text });
        });
      };
      ws.onmessage = async (e) => {
        if (link) return hear(e.data);
        if (early) return early.push(e.data);
        const m = JSON.parse(e.data);
        if (m.message_type === 'station_challenge') {
          nonce = m.data.nonce;
          const answer = await invoke('answer_station_challenge',
            { nonce, restaurantId: m.data.restaurant_id });
          clientNonce = answer.client_nonce;
          ws.send(JSON.stringify({ message_type: 'station_proof', data: answer, source: 'test',
            timestamp: new Date().toISOString() }));
        } else if (m.message_type === 'station_welcome') {
          early = [];
          link = (await invoke('open_station_link', { nonce, clientNonce, welcome: e.data })).link;
          resolve(proven);
          for (const frame of early) hear(frame);
          early = null;
        }
      };
      ws.onclose = () => reject('the station network refused the link');
    });
)JS";

// The manager PIN the window tests choose on a station's first ask, and give from then on.
inline constexpr const char* kTestStaffPin = "2468";

// Answers the PIN prompt showing in the session's window (choosing `pin` where none is kept yet)
// and waits until the host has accepted it.
void give_staff_pin(WebDriverSession& s, const std::string& pin = kTestStaffPin);

// A new till's first-start set-up as the window tests go through it.
struct FirstStart {
    bool sample = true;  // load the sample menu, or start empty
    std::string name = "Test Kitchen";
    std::string pin = kTestStaffPin;
    std::string currency;  // a code such as "TRY"; empty: the one the session's language gives
    // Called on reaching each step ("restaurant", "pin", "stations", "sample"), to look at it.
    std::function<void(const std::string& step)> at_step;
};

// Walks the set-up showing on a fresh till (the session's language, no station paired) and
// returns once the till has started again with it, the sample menu on its floor if asked for.
void first_start(WebDriverSession& s, const FirstStart& options = {});

// Calls made through the headless bridge of a host on the same data folder as a session's
// (`data` as given to WebDriverSession): fixtures and checks that no station's page may make.
// One {"ok": …} or {"error": …} per call, in order.
std::vector<Json> headless_calls(const std::filesystem::path& data,
                                 const std::vector<std::pair<std::string, Json>>& calls,
                                 const WebDriverSession::Env& env = {});

// Where the window tests leave their screenshots.
const std::filesystem::path& artefacts_dir();

// Until the page's script answers true (a page that is still loading counts as not yet).
bool holds(WebDriverSession& s, const std::string& script, Json args = Json::array(),
           std::chrono::milliseconds limit = std::chrono::seconds(30));

// A screenshot into the artefacts folder once the page has painted its last change.
void screenshot(WebDriverSession& s, const std::string& name);

// Until the station says it has drawn its screen with its data loaded (data-ready on <html>).
bool ready(WebDriverSession& s, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The screen sizes every station is measured at, from the smallest tablet to a full-HD till.
struct ScreenSize {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
inline constexpr ScreenSize kScreenSizes[] = {{800, 600}, {1024, 768}, {1280, 800}, {1920, 1080}};

// What is wrong with the layout of the current window as the page renders it, measured:
// {"sideways": [boxes that scroll sideways, the page included], "overlaps": [[text, text], …]},
// where an overlap is two visible texts whose painted lines cross. Empty lists: a clean layout.
Json layout_faults(WebDriverSession& s);

// A page script: `contrast(element)` is the contrast ratio (WCAG 2) of the element's text colour
// on the first opaque background behind it, as the page renders them.
inline constexpr const char* kContrastScript = R"JS(
    const rgba = (c) => c.match(/[\d.]+/g).map(Number);
    const luminance = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const backdrop = (node) => {
      for (let n = node; n; n = n.parentElement) {
        const c = rgba(getComputedStyle(n).backgroundColor);
        if (c.length < 4 || c[3] > 0) return c;
      }
      return [255, 255, 255];
    };
    const contrast = (node) => {
      const [a, b] = [luminance(rgba(getComputedStyle(node).color)), luminance(backdrop(node))];
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    };
)JS";

}  // namespace qrn::test
