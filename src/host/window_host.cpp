#include "host/window_host.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "common/log.hpp"
#include "host/host.hpp"
#include "host/startup.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/windows.hpp"

namespace qrn {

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
    // The application's one window at start; the start-up hook then titles it.
    if (auto main = shell->create_window(main_window_config()); !main) {
        log_stderr("error while running application: " + main.error());
        return 1;
    }
    run_host_with(std::move(args), shell, [&shell](Dispatcher& dispatcher) {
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
