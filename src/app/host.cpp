#include "app/host.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"
#include "common/log.hpp"
#include "common/process_args.hpp"
#include "printing/printer_output.hpp"
#include "sync/worker.hpp"
#include "websocket_server/websocket_state.hpp"
#include "store/schema.hpp"
#include "common/paths.hpp"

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
    context.states.manage(std::make_shared<WebSocketState>(context.runtime.network().get_executor()));
    sync::sync_worker_loop(context.runtime, *db);
}

int run_headless(std::vector<std::string> args) {
    auto runtime = std::make_shared<Runtime>();
    StateRegistry states;
    states.manage(runtime);
    states.manage(std::make_shared<AppState>());
    states.manage(std::make_shared<PrinterCache>());
    auto shell = std::make_shared<HeadlessShell>();
    states.manage<WindowShell>(shell);

    StartupContext context{std::move(args), states, *runtime, *shell, init_database};
    run_startup_hook(context);

    Dispatcher dispatcher(command_table(), states, *runtime);
    serve_json_lines(dispatcher, stdin, [](std::string_view line) { log_stdout(line); });
    // Background work (the sync worker, servers) ends with the process, as in the window host.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace

int run_host(int argc, char** argv) {
    apply_touch_flags();
    std::vector<std::string> args(argv, argv + argc);
    bool headless = false;
    for (const auto& arg : args)
        if (arg == "--headless") headless = true;
    if (headless) return run_headless(std::move(args));

    log_stderr("quorvane-pos: this build has no window shell; run `quorvane-pos --headless` to serve the command bridge on standard input and output");
    return 1;
}

}  // namespace qrn
