#pragma once

// The window shell as the host's logic sees it: windows by label, their placement and
// full-screen state, monitors, and script evaluation in a page. Backends: WebKitGTK (gtk/), and
// the headless shell that has no windows. Calls may come from any thread; a backend hops to its
// own UI thread and answers when the operation has been carried out there.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qrn {

struct MonitorInfo {
    std::optional<std::string> name;
    int x = 0;  // position and size in physical pixels
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WindowConfig {
    std::string label;
    std::string url;  // page inside the embedded interface, e.g. "index.html?mode=customer"
    std::string title;
    double width = 800;  // logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool decorations = true;
    bool fullscreen = false;
    bool focused = true;
    bool always_on_top = false;
    // A kiosk: full-screen it cannot leave, no closing by the window manager, no context menu,
    // no keys that reload, close or go back.
    bool locked = false;
    // The page drawn in composited layers (the usual road); off, each change is painted straight
    // into the window, which brings a small change on screen sooner where there is no GPU.
    bool composited = true;
    // A station's main window: it opens over the whole work area of its monitor (maximised,
    // where the window manager allows it) rather than at `width` x `height`.
    bool fill_screen = false;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    // Runs a script in the window's page. A script evaluated before the page has started
    // loading runs at the start of the page's load instead, so the page can read what it sets.
    virtual Result<void> eval(const std::string& script) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_position(int x, int y) = 0;  // physical pixels
    virtual Result<void> set_size(int width, int height) = 0;
    // Borderless full-screen on the monitor the window is on (or was last moved to).
    virtual Result<void> set_fullscreen(bool on) = 0;
    // The state last asked for, so a toggle right after a change does not read a stale answer
    // while the window manager is still carrying the change out.
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<void> close() = 0;
    // The system's monitors, in the system's order.
    virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;
};

class WindowShell {
  public:
    virtual ~WindowShell() = default;
    virtual std::shared_ptr<Window> find_window(const std::string& label) = 0;
    // The open windows, oldest first.
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    // Fails when a window with the label is already open.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
};

// A shell without windows, for the headless host.
class HeadlessShell final : public WindowShell {
  public:
    std::shared_ptr<Window> find_window(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<Window>> windows() override { return {}; }
    Result<std::shared_ptr<Window>> create_window(const WindowConfig&) override {
        return fail("no windows in headless mode");
    }
};

}  // namespace qrn
