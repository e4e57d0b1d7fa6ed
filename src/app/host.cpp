#include "app/host.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"
#include "common/log.hpp"
#include "common/process_args.hpp"
#include "shell/windows.hpp"
#if QRN_HAVE_GTK
#include "shell/gtk/gtk_shell.hpp"
#endif
#include "common/paths.hpp"
#include "printing/printer_output.hpp"
#include "store/schema.hpp"
#include "sync/worker.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

namespace {

// The database start-up: opens and migrates the local database, registers the shared states
// the commands name, and starts the sync worker.
void init_database(StartupContext& context) {
    auto db = store::open_local_store(store::database_dir(app_data_dir()));
    if (!db) {
        // A store that cannot be opened or migrated leaves the host nothing to serve.
        log_stderr(db.error());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    context.states.manage(*db);
    context.states.manage(
        std::make_shared<WebSocketState>(context.runtime.network().get_executor()));
    sync::sync_worker_loop(context.runtime, *db);
}

// Both hosts: the shared states, the start-up hook, then the host's own loop over the command
// bridge (`serve`). Background work (the sync worker, servers) ends with the process.
[[noreturn]] void run_host_with(std::vector<std::string> args, std::shared_ptr<WindowShell> shell,
                                const std::function<void(Dispatcher&)>& serve) {
    auto runtime = std::make_shared<Runtime>();
    StateRegistry states;
    states.manage(runtime);
    states.manage(std::make_shared<AppState>());
    states.manage(std::make_shared<PrinterCache>());
    states.manage<WindowShell>(shell);

    StartupContext context{std::move(args), states, *runtime, *shell, init_database};
    run_startup_hook(context);

    Dispatcher dispatcher(command_table(), states, *runtime);
    serve(dispatcher);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

int run_headless(std::vector<std::string> args) {
    run_host_with(std::move(args), std::make_shared<HeadlessShell>(), [](Dispatcher& dispatcher) {
        serve_json_lines(dispatcher, stdin, [](std::string_view line) { log_stdout(line); });
    });
}

#if QRN_HAVE_GTK
constexpr std::string_view kNoDisplay =
    "quorvane-pos: no display found (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); run "
    "`quorvane-pos --headless` to serve the command bridge on standard input and output";

int run_window_host(std::vector<std::string> args, int argc, char** argv) {
    if (!gtk::open_display(argc, argv)) {
        log_stderr(kNoDisplay);
        return 1;
    }
    gtk::ShellOptions options;
    for (const auto& arg : args)
        if (arg == "--automation") options.automation = true;
    auto shell = gtk::GtkShell::create(options);
    // The application's one window at start; the start-up hook then titles it.
    if (auto main = shell->create_window(main_window_config()); !main) {
        log_stderr("error while running application: " + main.error());
        return 1;
    }
    run_host_with(std::move(args), shell, [&shell](Dispatcher& dispatcher) {
        shell->set_invoke_handler([&dispatcher](std::string command, Json command_args,
                                                std::string window_label,
                                                std::function<void(Result<Json>)> reply) {
            dispatcher.dispatch(std::move(command), std::move(command_args),
                                std::move(window_label), std::move(reply));
        });
        shell->run();
    });
}
#endif

}  // namespace

int run_host(int argc, char** argv) {
    apply_touch_flags();
    std::vector<std::string> args(argv, argv + argc);
    bool headless = false;
    for (const auto& arg : args)
        if (arg == "--headless") headless = true;
    if (headless) return run_headless(std::move(args));

#if QRN_HAVE_GTK
    return run_window_host(std::move(args), argc, argv);
#else
    log_stderr(
        "quorvane-pos: this build has no window shell; run `quorvane-pos --headless` to serve the "
        "command bridge on standard input and output");
    return 1;
#endif
}

}  // namespace qrn
