/*
 * Starts a program on a private virtual X display and drives its web page through WebDriver. An
 * XSession has to exist first: its env() carries the display name into the X tools and into the
 * WebDriverSession built on it, which starts the driver and through it the program. The session's
 * page commands all pass through call(), which turns a failed reply into an exception. Page
 * helpers check state with holds(), which polls through wait_until(), so they tolerate a page that
 * is still loading. headless_calls() needs neither display nor driver: it runs the same executable
 * on a file of requests.
 */
#include "gui/gui_session.hpp"

#include <X11/Xlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/detail/base64.hpp>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/http_client.hpp"
#include "common/process.hpp"
#include "support/temp_dir.hpp"

namespace bp = boost::process;

namespace qrn::test {

// Polls until the condition holds or the limit has passed. The condition runs at least once even
// with a limit of zero, and may run many times, so it should have no side effects that add up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A page that is still loading answers WebDriver with errors; ask again until the limit.
        try {
            if (condition()) return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This last try stands outside the catch: if the condition still throws now, the caller gets
    // that error instead of a bare false.
    return condition();
}

// Returns what the program printed on standard output, each line ended by a newline. Error output
// is dropped and the exit code is not reported, so callers judge success by the text alone.
std::string run_program(const std::string& program, const std::vector<std::string>& args,
                        const bp::environment& env) {
    bp::ipstream out;
    bp::child child(bp::search_path(program), bp::args(args), bp::std_out > out,
                    bp::std_err > bp::null, env);
    // The pipe is read to its end before the wait; a child with more output than the pipe holds
    // would otherwise block on writing while we block on its exit.
    std::string text, line;
    while (std::getline(out, line)) text += line + "\n";
    child.wait();
    return text;
}

// Binds a socket to port 0, which makes the kernel choose an unused port, then reads that choice
// back with getsockname. The socket is closed again so the process that is given the number can
// bind it.
unsigned short free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, the request for any free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The order matters: the X server must have reported its display before env() can name it, and the
// window manager needs that display to connect. The constructor returns once the manager has
// announced itself on the root window, so windows opened afterwards are managed.
XSession::XSession(int width, int height) {
    // -displayfd: the server picks a free display number and writes it to our pipe.
    bp::ipstream number;
    // Descriptor 1 is the server's standard output, which is tied to the pipe. A width of 1280 and
    // a height of 800 give the screen "1280x800x24", the last part being the colour depth.
    xvfb_ = bp::child(bp::search_path("Xvfb"), "-displayfd", "1", "-nolisten", "tcp", "-screen",
                      "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                      bp::std_out > number, bp::std_err > bp::null);
    std::string line;
    // The read blocks until the number arrives. A server that exits first closes the pipe, so the
    // read fails here instead of hanging.
    if (!std::getline(number, line) || line.empty()) throw std::runtime_error("Xvfb did not start");
    // The server writes the bare number: "99" becomes the display name ":99".
    display_ = ":" + line;
    window_manager_ = bp::child(bp::search_path("openbox"), "--sm-disable", env(),
                                bp::std_out > bp::null, bp::std_err > bp::null);
    // A running window manager sets this root property to a window of its own, and xprop prints
    // "window id" only when the property is there.
    if (!wait_until([&] {
            return xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
        }))
        throw std::runtime_error("the window manager did not start");
}

// The window manager goes first, as it is a client of the server. The error_code overloads keep a
// process that has already ended from throwing out of the destructor.
XSession::~XSession() {
    std::error_code ec;
    window_manager_.terminate(ec);
    xvfb_.terminate(ec);
}

// Copies this process's environment and points it at the virtual display. It reads display_, so it
// is only useful once the constructor has set that.
bp::environment XSession::env() const {
    bp::environment env = boost::this_process::environment();
    env["DISPLAY"] = display_;
    // With this variable left in place, a toolkit that prefers Wayland could open its window on
    // the desktop of whoever runs the tests.
    env.erase("WAYLAND_DISPLAY");
    env["LC_ALL"] = "C.UTF-8";
    // The stations take their first language and currency from the system's: British English
    // (pounds) unless a test asks for another.
    env["LANGUAGE"] = "en_GB";
    return env;
}

std::string XSession::xprop(const std::vector<std::string>& args) const {
    return run_program("xprop", args, env());
}

// Lists the windows the window manager looks after, as hexadecimal ids in the order of the root
// property. Without the property the text holds no id and the list is empty.
std::vector<std::string> XSession::client_windows() const {
    auto text = xprop({"-root", "_NET_CLIENT_LIST"});
    std::vector<std::string> ids;
    std::regex id("0x[0-9a-f]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
         ++it)
        ids.push_back(it->str());
    return ids;
}

// Takes the text between the first and the last quote, so quotes inside a title do not cut it
// short: from = "Till" it returns Till. An empty title and a window without one both give an empty
// string.
std::string XSession::title(const std::string& window) const {
    auto text = xprop({"-id", window, "_NET_WM_NAME"});
    auto open = text.find('"');
    auto close = text.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    return text.substr(open + 1, close - open - 1);
}

bool XSession::fullscreen(const std::string& window) const {
    return has_state(window, "FULLSCREEN");
}

// Looks for the full atom name in xprop's text. The property's own name, _NET_WM_STATE, has no
// underscore after it and so cannot match. The search is by substring: an atom that begins another
// one's name would match that too.
bool XSession::has_state(const std::string& window, const std::string& atom) const {
    return xprop({"-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_" + atom) !=
           std::string::npos;
}

// Reads position and size from xwininfo's labelled lines: "Width: 800" gives 800. Labels match by
// case, so "Border width" is not taken for "Width".
XSession::Geometry XSession::geometry(const std::string& window) const {
    auto text = run_program("xwininfo", {"-id", window}, env());
    auto field = [&](const std::string& name) {
        std::smatch m;
        std::regex pattern(name + ":\\s*(-?[0-9]+)");
        // A missing field, as for a window that is gone, becomes -1. A position can be negative in
        // its own right, so only width and height tell the two apart.
        return std::regex_search(text, m, pattern) ? std::stoi(m[1]) : -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

// Sends a request over a short-lived connection of its own. Nothing here waits for the window
// manager to act, so a caller has to poll for the effect. An ask other than Minimise or Close
// takes the window out of fullscreen.
void XSession::ask_window_manager(const std::string& window, Ask ask) const {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) throw std::runtime_error("cannot open " + display_);
    // Base 16 accepts the 0x prefix that client_windows() leaves on its ids.
    const ::Window target = std::stoul(window, nullptr, 16);
    if (ask == Ask::Minimise) {
        XIconifyWindow(display, target, DefaultScreen(display));
    } else {
        // The requests a pager or the window's own decorations send to the window manager.
        XEvent event{};
        // The union was zeroed above, so data fields not set below go out as 0.
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.format = 32;
        if (ask == Ask::Close) {
            event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
            event.xclient.data.l[1] = 2;  // from a pager: the user asked
        } else {
            event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
            event.xclient.data.l[0] = 0;  // remove
            event.xclient.data.l[1] =
                static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
            // The same source mark as for closing, but this message carries it in a later slot,
            // after the two properties it can change; the second is left at 0.
            event.xclient.data.l[3] = 2;
        }
        // The event goes to the root window with these masks because the window manager is the
        // client that selected substructure redirection there; sent to the target itself, it would
        // reach the program instead.
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display);
    XCloseDisplay(display);
}

// The window manager marks a minimised window with the HIDDEN state.
bool XSession::minimised(const std::string& window) const { return has_state(window, "HIDDEN"); }

// The title must match exactly. With several matches the first in the client list wins.
std::optional<std::string> XSession::window_titled(const std::string& wanted) const {
    for (const auto& window : client_windows())
        if (title(window) == wanted) return window;
    return std::nullopt;
}

// Starts a driver on a port of its own, waits until it answers, then asks it to launch the
// program. The driver is the program's parent, so the working directory and variables set here
// reach the program as well.
WebDriverSession::WebDriverSession(const XSession& x, const std::filesystem::path& cwd,
                                   const std::filesystem::path& data,
                                   const std::vector<std::string>& args, const Env& extra_env) {
    auto port = free_loopback_port();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    auto env = x.env();
    // The host inherits the driver's environment: its own data, cache and config folders.
    env["XDG_DATA_HOME"] = (data / "share").string();
    env["XDG_CACHE_HOME"] = (data / "cache").string();
    env["XDG_CONFIG_HOME"] = (data / "config").string();
    // No cloud account: the host sends its queue nowhere (only "true" switches it off), unless
    // the test itself sets up a backend.
    if (env.count("QRN_SKIP_REMOTE_SYNC") == 0) env["QRN_SKIP_REMOTE_SYNC"] = "true";
    // Every station of a test holds the same station key, as a scripted install would: no
    // pairing needed. The pairing test starts its stations without it.
    env["QRN_STATION_KEY"] = kTestStationKey;
    env["NO_AT_BRIDGE"] = "1";
    // The console's health card asks for the metrics and may run the agent's network check, and
    // the kitchen sounds its tones: loopback only, no CUPS but none, ALSA's null device.
    env["QRN_PING_TARGET"] = "127.0.0.1";
    env["QRN_DNS_CHECK_HOST"] = "localhost";
    env["CUPS_SERVER"] = (data / "no-cups.sock").string();
    std::filesystem::create_directories(data);
    // ALSA reads this file through ALSA_CONFIG_PATH, so it must be written before the driver
    // starts; write_file needs the folder created just above.
    write_file(data / "asound.conf", "pcm.!default { type null }\n");
    env["ALSA_CONFIG_PATH"] = (data / "asound.conf").string();
    // Applied last, so a test can override the defaults above.
    for (const auto& [name, value] : extra_env) env[name] = value;
    driver_ =
        bp::child(bp::search_path("WebKitWebDriver"), "--port=" + std::to_string(port), env,
                  bp::start_dir(cwd.string()), bp::std_out > bp::null, bp::std_err > bp::null);
    // The process exists before its port is open; early refusals count as not ready and are tried
    // again.
    if (!wait_until([&] {
            auto r = http::perform({.url = base_ + "/status", .timeout_ms = 2000});
            return r && r->is_success();
        }))
        throw std::runtime_error("WebKitWebDriver did not start");

    // The driver passes these to the program, with --automation ahead of the test's own arguments.
    Json host_args = Json::array({"--automation"});
    for (const auto& a : args) host_args.push_back(a);
    Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", QRN_EXE_PATH}, {"args", host_args}}}}}}}};
    auto created = call("POST", "/session", capabilities);
    session_ = created.at("sessionId").get<std::string>();
}

// The session is deleted while the driver still runs, so that it can close the program itself;
// only then is the driver stopped. A failed delete is swallowed, since a destructor must not
// throw.
WebDriverSession::~WebDriverSession() {
    try {
        if (!session_.empty()) call("DELETE", "/session/" + session_);
    } catch (...) {
    }
    std::error_code ec;
    driver_.terminate(ec);
}

// Sends one WebDriver command and unwraps the reply: {"value": 5} comes back as 5, and a reply
// without "value" as null. Throws when the request fails, the body is not JSON or the status is
// not a success.
Json WebDriverSession::call(const std::string& method, const std::string& path, const Json& body) {
    // The limit is generous because the driver holds the answer back until the command, such as a
    // script or a launch, has finished.
    http::Request request{.method = method, .url = base_ + path, .timeout_ms = 120000};
    // A null body means none is sent, as for GET and DELETE. A POST without parameters passes an
    // empty object instead, which goes out as {}.
    if (!body.is_null()) {
        request.body = body.dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    auto response = http::perform(request);
    if (!response) throw std::runtime_error("WebDriver " + path + ": " + response.error());
    // Parsed before the status check, because an error reply carries its details as JSON too and
    // they belong in the message.
    auto reply = Json::parse(response->body);
    if (!response->is_success())
        throw std::runtime_error("WebDriver " + path + ": " + reply.dump());
    return reply.contains("value") ? reply["value"] : Json(nullptr);
}

Json WebDriverSession::execute(const std::string& script, Json args) {
    return call("POST", "/session/" + session_ + "/execute/sync",
                {{"script", script}, {"args", args}});
}

// Unlike execute(), this ends when the script calls the callback that the driver adds as its last
// argument.
Json WebDriverSession::execute_async(const std::string& script, Json args) {
    return call("POST", "/session/" + session_ + "/execute/async",
                {{"script", script}, {"args", args}});
}

// Calls a command through the page's own bridge. Success gives {"ok": result}; a rejected promise
// gives {"error", "type"} and does not throw, so callers have to look at which one they got. An
// exception means the script itself could not be run.
Json WebDriverSession::invoke(const std::string& command, Json args) {
    // The result travels as JSON text so its key order survives the driver.
    Json reply;
    try {
        reply = execute_async(R"JS(
            const [command, args, done] = arguments;
            window.__QRN__.invoke(command, args).then(
                (ok) => done({ ok: JSON.stringify(ok === undefined ? null : ok) }),
                (error) => done({ error, type: typeof error }));
        )JS",
                              Json::array({command, args}));
    } catch (const std::exception& e) {
        throw std::runtime_error(command + ": " + e.what());
    }
    // Undoes the script's stringify. A command that returns undefined was sent as null, since
    // stringify would otherwise yield no text and the "ok" key would vanish.
    if (reply.contains("ok")) return {{"ok", Json::parse(reply["ok"].get<std::string>())}};
    return reply;
}

// Returns the driver's reference object, whose single value is the element id. It searches the
// frame that is currently selected.
Json WebDriverSession::element(const std::string& css) {
    auto found = call("POST", "/session/" + session_ + "/element",
                      {{"using", "css selector"}, {"value", css}});
    if (!found.is_object() || found.empty()) throw std::runtime_error("no element " + css);
    return found;
}

void WebDriverSession::click(const std::string& css) {
    try {
        // The key of the reference is a fixed name from the WebDriver standard, so taking the
        // first value yields the id without spelling it out.
        auto id = element(css).begin()->get<std::string>();
        call("POST", "/session/" + session_ + "/element/" + id + "/click", Json::object());
    } catch (const std::exception& e) {
        throw std::runtime_error("click on " + css + ": " + e.what());
    }
}

// The frame is looked up from the current one, so nested frames are entered one call at a time.
// Later commands stay inside until switch_to_top().
void WebDriverSession::switch_to_frame(const std::string& css) {
    call("POST", "/session/" + session_ + "/frame", {{"id", element(css)}});
}

void WebDriverSession::switch_to_top() {
    call("POST", "/session/" + session_ + "/frame", {{"id", nullptr}});
}

// Each key is released before the next goes down: "a", "b" becomes a down, a up, b down, b up. A
// modifier in the list is therefore not held for the keys after it.
void WebDriverSession::press_keys(const std::vector<std::string>& keys) {
    Json actions = Json::array();
    for (const auto& key : keys) {
        actions.push_back({{"type", "keyDown"}, {"value", key}});
        actions.push_back({{"type", "keyUp"}, {"value", key}});
    }
    call("POST", "/session/" + session_ + "/actions",
         {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
}

void WebDriverSession::set_window_rect(int x, int y, int width, int height) {
    call("POST", "/session/" + session_ + "/window/rect",
         {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

void WebDriverSession::navigate(const std::string& url) {
    call("POST", "/session/" + session_ + "/url", {{"url", url}});
}

std::vector<std::string> WebDriverSession::handles() {
    return call("GET", "/session/" + session_ + "/window/handles").get<std::vector<std::string>>();
}

void WebDriverSession::switch_to(const std::string& handle) {
    call("POST", "/session/" + session_ + "/window", {{"handle", handle}});
}

std::string WebDriverSession::current_url() {
    return call("GET", "/session/" + session_ + "/url").get<std::string>();
}

// Visits the windows in turn and stays on the first match. Without one, the session is left on the
// last window visited, not on the one it started from.
bool WebDriverSession::switch_to_url_ending(const std::string& suffix) {
    for (const auto& handle : handles()) {
        switch_to(handle);
        if (current_url().ends_with(suffix)) return true;
    }
    return false;
}

void WebDriverSession::save_screenshot(const std::filesystem::path& file) {
    auto encoded = call("GET", "/session/" + session_ + "/screenshot").get<std::string>();
    // The size is an upper bound that ignores padding: 8 characters reserve 6 bytes, but if they
    // end in "==" only 4 are written. The resize below drops the rest, which would otherwise trail
    // the image as zeros.
    std::string png(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
    auto [written, read] =
        boost::beast::detail::base64::decode(png.data(), encoded.data(), encoded.size());
    (void)read;
    png.resize(written);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << png;
}

// Waits for the prompt, fills it and expects the form to leave the page. Both fields must exist,
// as the script sets them without a check.
void give_staff_pin(WebDriverSession& s, const std::string& pin) {
    if (!holds(s, "return !!document.getElementById('pin-form')?.dataset.mode"))
        throw std::runtime_error("no PIN prompt: " +
                                 s.execute("return document.body.innerText").dump());
    s.execute(
        "for (const id of ['pin-input', 'pin-repeat']) document.getElementById(id).value = "
        "arguments[0];",
        Json::array({pin}));
    s.click("#pin-ok");
    // The form disappearing is the sign of success; if it stays, its status line goes into the
    // error.
    if (!holds(s, "return !document.getElementById('pin-form')"))
        throw std::runtime_error("the PIN was refused: " +
                                 s.execute("return document.getElementById('pin-status')"
                                           "?.textContent")
                                     .dump());
}

// Walks the set-up in its fixed order: restaurant, pin, stations, printers, sample. Each click is
// followed by a wait for the next step, so a step that refuses its input is reported by name along
// with the page's text.
void first_start(WebDriverSession& s, const FirstStart& options) {
    auto reach = [&](const std::string& step) {
        if (!holds(s,
                   "return document.getElementById('first-start')?.dataset.step === arguments[0]",
                   Json::array({step})))
            throw std::runtime_error("the set-up did not reach " + step + ": " +
                                     s.execute("return document.body.innerText").dump());
        // The test's hook runs while the step is on screen and before it is filled in.
        if (options.at_step) options.at_step(step);
    };
    reach("restaurant");
    // Setting value from a script fires no event, so the input event is sent by hand for the page
    // to notice the name.
    s.execute(
        "const name = document.getElementById('setup-name');"
        "name.value = arguments[0]; name.dispatchEvent(new Event('input'));",
        Json::array({options.name}));
    // Without a currency the page's own choice stands.
    if (!options.currency.empty()) s.click("[data-currency='" + options.currency + "']");
    s.click("#setup-next");
    reach("pin");
    // The step may show the fields or an element for a PIN that is kept; in the second case the
    // fill below finds no fields and skips them.
    if (!holds(s, "return !!document.querySelector('#setup-pin, #setup-pin-kept')"))
        throw std::runtime_error("the PIN step shows no PIN");
    s.execute(
        "for (const id of ['setup-pin', 'setup-pin-again']) {"
        "  const field = document.getElementById(id); if (field) field.value = arguments[0]; }",
        Json::array({options.pin}));
    s.click("#setup-next");
    reach("stations");
    s.click("#setup-next");
    reach("printers");
    // Next once the printers found are listed (none chosen: the window tests set their own).
    if (!holds(s, "return !!document.getElementById('setup-printers-found')"))
        throw std::runtime_error("the printers step lists nothing");
    s.click("#setup-next");
    reach("sample");
    // The page starts again once the set-up is saved: this mark goes with the old one.
    s.execute("window.qrnBeforeSetup = true");
    s.click(options.sample ? "#load-sample" : "#start-empty");
    // All of these must hold at once: the mark is gone, so this is a new page; the set-up is gone;
    // and the page is ready. With sample data a table tile must show as well.
    const std::string started =
        std::string(
            "return !window.qrnBeforeSetup && !document.getElementById('first-start') && "
            "document.documentElement.dataset.ready === 'true'") +
        (options.sample ? " && !!document.querySelector('.table-tile')" : "");
    if (!holds(s, started))
        throw std::runtime_error("the till did not start again after its set-up: " +
                                 s.execute("return document.body.innerText").dump());
}

// Runs the calls in one process without a window and returns a reply for each, at the index of its
// call. A call that got no answer keeps a null entry.
std::vector<Json> headless_calls(const std::filesystem::path& data,
                                 const std::vector<std::pair<std::string, Json>>& calls,
                                 const WebDriverSession::Env& env) {
    std::string input;
    // The index serves as the id, which is how a reply finds its place again whatever order the
    // answers come in.
    for (std::size_t i = 0; i < calls.size(); ++i)
        input += Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump() + "\n";
    const auto requests = data / "headless-requests.jsonl";
    std::filesystem::create_directories(data);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // process reads it.
    std::ofstream(requests) << input;
    // Its own sync worker stays quiet unless the test says otherwise.
    std::map<std::string, std::string> vars = {{"XDG_DATA_HOME", (data / "share").string()},
                                               {"QRN_SKIP_REMOTE_SYNC", "true"},
                                               {"QRN_STATION_KEY", kTestStationKey}};
    for (const auto& [name, value] : env) vars[name] = value;
    ProcessOptions options;
    options.extra_env.assign(vars.begin(), vars.end());
    options.stdin_path = requests.string();
    auto output = run_process(QRN_EXE_PATH, {"--headless"}, options);
    if (!output) throw std::runtime_error("the headless host did not run: " + output.error());
    std::vector<Json> replies(calls.size());
    std::istringstream lines(output->out);
    for (std::string line; std::getline(lines, line);) {
        // Other lines of output are passed over. A reply counts only if "id" is its first key,
        // written without spaces.
        if (!line.starts_with("{\"id\"")) continue;
        auto reply = Json::parse(line);
        auto id = reply["id"].get<std::size_t>();
        reply.erase("id");
        // An id outside the calls made is dropped, so it cannot write past the vector.
        if (id < replies.size()) replies[id] = std::move(reply);
    }
    return replies;
}

const std::filesystem::path& artefacts_dir() {
    static const std::filesystem::path dir =
        std::filesystem::path(QRN_BINARY_DIR) / "gui-artefacts";
    return dir;
}

// Runs the script again and again until it returns exactly true. Other truthy values, such as 1 or
// a text, do not count, which is why scripts put !! before an element. A script error counts as
// not yet, until the last try.
bool holds(WebDriverSession& s, const std::string& script, Json args,
           std::chrono::milliseconds limit) {
    return wait_until([&] { return s.execute(script, args) == true; }, limit);
}

// Lets two animation frames and 300 ms pass first, so that changes just made are painted before
// the picture is taken.
void screenshot(WebDriverSession& s, const std::string& name) {
    s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
    s.save_screenshot(artefacts_dir() / name);
}

bool ready(WebDriverSession& s, std::chrono::milliseconds limit) {
    return holds(s, "return document.documentElement.dataset.ready === 'true';", Json::array(),
                 limit);
}

// Returns two lists, both empty when nothing is found. "sideways" names the page or a scrolling
// box whose content is over 1 pixel wider than itself. "overlaps" holds pairs of texts, cut to 40
// characters, whose lines share more than 2 pixels both ways: lines spanning 0 to 100 and 97 to
// 150 share 3 and count if their heights also meet, while a start at 98 does not. Lines of one
// text node are never compared, and whether a line is covered is judged at its middle.
Json layout_faults(WebDriverSession& s) {
    // Texts are measured by their painted lines (a Range over each text node), as far as the boxes
    // that clip them let them show, so a box larger than its words or an ellipsis does not count; a
    // text hidden under a dialog or scrolled out of its list is not visible and not compared.
    static constexpr const char* kScript = R"JS(
      const root = document.scrollingElement;
      const sideways = [];
      if (root.scrollWidth > root.clientWidth + 1) sideways.push(`page ${root.scrollWidth}>${root.clientWidth}`);
      for (const node of document.body.querySelectorAll('*')) {
        const ox = getComputedStyle(node).overflowX;
        if ((ox === 'auto' || ox === 'scroll') && node.scrollWidth > node.clientWidth + 1 && node.checkVisibility())
          sideways.push(`${node.tagName.toLowerCase()}${node.id ? '#' + node.id : ''}.${node.className} ${node.scrollWidth}>${node.clientWidth}`);
      }
      const texts = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.data.trim() || !n.parentElement.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const painted of range.getClientRects()) {
          // What shows of a line cut by a box that clips (an ellipsis, a scrolling list).
          const r = { left: painted.left, right: painted.right, top: painted.top, bottom: painted.bottom };
          for (let a = n.parentElement; a && a !== document.documentElement; a = a.parentElement) {
            const st = getComputedStyle(a);
            const box = a.getBoundingClientRect();
            if (st.overflowX !== 'visible') { r.left = Math.max(r.left, box.left); r.right = Math.min(r.right, box.right); }
            if (st.overflowY !== 'visible') { r.top = Math.max(r.top, box.top); r.bottom = Math.min(r.bottom, box.bottom); }
          }
          r.width = r.right - r.left;
          r.height = r.bottom - r.top;
          if (r.width < 1 || r.height < 1) continue;
          const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
          const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
          const hit = document.elementFromPoint(x, y);
          // Covered by something else (a dialog, a scrolled-out row under its header): not shown.
          if (!hit || !(hit === n.parentElement || n.parentElement.contains(hit) || hit.contains(n.parentElement))) continue;
          texts.push({ node: n, r, text: n.data.trim().slice(0, 40) });
        }
      }
      const overlaps = [];
      for (let i = 0; i < texts.length; i++) {
        for (let j = i + 1; j < texts.length; j++) {
          const a = texts[i].r, b = texts[j].r;
          if (texts[i].node === texts[j].node) continue;
          const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (w > 2 && h > 2) overlaps.push([texts[i].text, texts[j].text]);
        }
      }
      return { sideways, overlaps };
    )JS";
    // Measures the layout as it stands in the selected frame, without waiting, so the page should
    // have settled first.
    return s.execute(kScript);
}

}  // namespace qrn::test
