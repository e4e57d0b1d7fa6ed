#pragma once

// The WebKitGTK window shell: GTK windows holding a WebKit web view that shows the embedded
// interface (served through the "qrn" URI scheme) and carries page calls to the host through
// `window.__QRN__.invoke(command, args)`. GTK is touched only on the thread that created the
// shell; calls from other threads hop there and wait for the outcome.

#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "shell/window_shell.hpp"

namespace qrn::gtk {

struct ShellOptions {
    // Lets WebKitGTK's WebDriver (WebKitWebDriver) drive the windows; off in normal use.
    bool automation = false;
};

// Carries one page call into the host. `reply` may be called from any thread, exactly once.
// `reply` takes the result as its compact JSON text, or the error text.
using InvokeHandler = std::function<void(std::string command, Json args, std::string window_label,
                                         std::function<void(Result<std::string>)> reply)>;

// Connects to the display. Fails (with nothing printed) when there is none.
Result<void> open_display(int& argc, char**& argv);

class GtkShell final : public WindowShell {
  public:
    // After open_display, on the thread that will run the event loop.
    static std::shared_ptr<GtkShell> create(ShellOptions options);
    ~GtkShell() override;

    void set_invoke_handler(InvokeHandler handler);
    // Runs the event loop until the last window has closed.
    void run();

    std::shared_ptr<Window> find_window(const std::string& label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;

    struct Impl;

  private:
    explicit GtkShell(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The URI of a page of the embedded interface, e.g. "index.html?mode=customer".
std::string page_uri(const std::string& page);

}  // namespace qrn::gtk
