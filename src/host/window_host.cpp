#include "host/window_host.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/page_access.hpp"
#include "common/log.hpp"
#include "host/host.hpp"
#include "host/startup.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/windows.hpp"

namespace qrn {

namespace {

// The customer windows show the customer display whatever the launch mode; the main window shows
// the launch mode's station. No other window is a station's.
std::optional<Station> page_station(const std::string& window_label, Station main) {
    if (window_label == kMainWindowLabel) return main;
    if (window_label == kCustomerDisplayLabel || window_label == kCustomerMiniLabel)
        return Station::CustomerDisplay;
    return std::nullopt;
}

}  // namespace

int run_window_host(int argc, char** argv) {
    apply_touch_flags();
    std::vector<std::string> args(argv, argv + argc);
    if (std::ranges::find(args, "--headless") != args.end()) run_headless(std::move(args));

    if (!gtk::open_display(argc, argv)) {
        log_stderr(kNoDisplay);
        return 1;
    }
    gtk::ShellOptions options;
    options.automation = std::ranges::find(args, "--automation") != args.end();
    auto shell = gtk::GtkShell::create(options);
    // The page picks its station from the sanitised mode it is handed, so the host does too. The
    // kiosk's window is locked from its first frame.
    const Station station =
        station_for_mode(sanitize_global(resolve_launch(args, load_station_package()).mode));
    auto config = main_window_config(station == Station::Kiosk);
    // A kitchen screen changes a card at a time and is judged by how soon it shows: painted
    // directly, a new card is on screen in about a frame rather than waiting for the compositor.
    config.composited = station != Station::Kitchen;
    // A till, kitchen or console opens over its whole screen, not in a small window.
    config.fill_screen = true;
    if (auto main = shell->create_window(config); !main) {
        log_stderr("error while running application: " + main.error());
        return 1;
    }
    run_host_with(std::move(args), shell, [&shell, station](Dispatcher& dispatcher) {
        dispatcher.set_gate(
            [station](std::string_view command, const std::string& window_label) -> Result<void> {
                auto page = page_station(window_label, station);
                if (page && station_may_call(*page, command)) return {};
                return fail(not_allowed_text(command));
            });
        shell->set_invoke_handler([&dispatcher](std::string command, Json command_args,
                                                std::string window_label,
                                                std::function<void(Result<std::string>)> reply) {
            dispatcher.dispatch_text(std::move(command), std::move(command_args),
                                     std::move(window_label), std::move(reply));
        });
        shell->run();
    });
}

}  // namespace qrn
