/*
 * Brings the station process up and ends it. With --headless the command bridge runs in this
 * process on standard input and output; otherwise the window program takes the process over. Both
 * kinds of host share one routine: it fills a registry of shared states, runs the start-up hook,
 * builds a dispatcher over those states and blocks in the loop the host passed in. The database
 * start-up is given to the hook as a callback, because it needs the launch mode that the hook
 * resolves. The routine never returns but leaves through _Exit, so output is flushed by hand
 * first.
 */
#include "host/host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "app/staff_pin.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/process_args.hpp"
#include "diagnostics/sounds.hpp"
#include "hardware/input_devices.hpp"
#include "hardware/raw_io.hpp"
#include "host/platform_road.hpp"
#include "host/startup.hpp"
#include "payments/teya.hpp"
#include "printing/printer_output.hpp"
#include "shell/windows.hpp"
#include "store/schema.hpp"
#include "sync/worker.hpp"
#include "websocket_server/station_commands.hpp"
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
        // _Exit skips the stdio flush that exit would do, so buffered text would be lost without
        // these two calls.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Registered before the sync worker starts; run_host_with looks the database up again for its
    // closing checkpoint.
    context.states.manage(*db);
    context.states.manage(std::make_shared<KitchenAlarmState>());
    // The trust settings depend on the launch mode, so this must run after the hook has filled
    // context.launch.
    context.states.manage(std::make_shared<WebSocketState>(
        context.runtime.network().get_executor(), ServerLimits{},
        station_trust_from_env(app_data_dir(), context.launch.mode)));
    sync::sync_worker_loop(context.runtime, *db);
}

}  // namespace

[[noreturn]] void run_host_with(std::vector<std::string> args, std::shared_ptr<WindowShell> shell,
                                const std::function<void(Dispatcher&)>& serve) {
    // Chosen before anything else is built, so a bad QRN_PLATFORM ends the process with status 1
    // before the runtime exists.
    auto road = platform_road_from_env();
    if (!road) {
        log_stderr("quorvane-pos: " + road.error());
        std::fflush(stderr);
        std::_Exit(1);
    }
    auto runtime = std::make_shared<Runtime>();
    StateRegistry states;
    states.manage<platform::PrinterSpooler>(road->spooler);
    states.manage<platform::DeviceSource>(road->devices);
    states.manage<platform::ToneOutput>(road->tones);
    states.manage<platform::ShortcutWriter>(road->shortcuts);
    states.manage<platform::SystemProbe>(road->probe);
    states.manage<platform::AgentActions>(road->agent);
    states.manage(runtime);
    states.manage(std::make_shared<AppState>());
    states.manage(std::make_shared<PrinterCache>());
    // The same backend is handed to the registry, the scanners and the USB devices.
    auto hid = make_hidapi_backend();
    states.manage<HidBackend>(hid);
    states.manage(std::make_shared<ContinuousScanners>(hid));
    states.manage(std::make_shared<SerialPorts>());
    states.manage(std::make_shared<UsbDevices>(hid));
    states.manage(std::make_shared<payments::TeyaState>(payments::TeyaSettings::from_env()));
    states.manage<WindowShell>(shell);
    states.manage(
        std::make_shared<StaffPin>(store::database_dir(app_data_dir()) / "staff" / "pin.json"));

    // The context only borrows the states, the runtime and the shell by reference; the locals and
    // the shell parameter here keep them alive until the process ends.
    StartupContext context{std::move(args), states, *runtime, *shell, init_database};
    run_startup_hook(context);

    // Built after the hook, so the database and the other states registered there are in place
    // before the first command is served.
    Dispatcher dispatcher(command_table(), states, *runtime);
    serve(dispatcher);
    // A clean exit leaves the write-ahead log empty, everything in the database file itself.
    if (auto db = states.find<store::Database>()) (void)db->checkpoint();
    std::fflush(stdout);
    std::fflush(stderr);
    // Neither destructors nor exit handlers run, so background threads are not joined and the
    // states they use are not torn down under them.
    std::_Exit(0);
}

void run_headless(std::vector<std::string> args) {
    run_host_with(std::move(args), std::make_shared<HeadlessShell>(), [](Dispatcher& dispatcher) {
        serve_json_lines(dispatcher, stdin, [](std::string_view line) { log_stdout(line); });
    });
}

namespace {

// A variable that is set but empty counts as unset, and either of the two is enough.
bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// The window program lives beside this one. Replacing this process keeps its id, arguments and
// environment, so whoever started the host (a launcher, WebDriver) still holds the window host.
int exec_window_host(char** argv) {
    std::error_code ec;
    if (auto exe = current_exe_path(ec)) {
        auto window = (exe->parent_path() / kWindowProgram).string();
        // Tells a build without the window program, which gets the advice below, from one whose
        // program is there but fails to start.
        if (::access(window.c_str(), X_OK) == 0) {
            ::execv(window.c_str(), argv);
            // Reached only when execv failed, since a successful call does not return.
            log_stderr("quorvane-pos: cannot start " + window + ": " + std::strerror(errno));
            return 1;
        }
    }
    log_stderr(
        "quorvane-pos: this build has no window shell; run `quorvane-pos --headless` to serve the "
        "command bridge on standard input and output");
    return 1;
}

}  // namespace

int run_host(int argc, char** argv) {
    // Done first so that the window program inherits the changed variable through execv.
    apply_touch_flags();
    std::vector<std::string> args(argv, argv + argc);
    // run_headless does not return, so the display check is reached only without the flag and the
    // moved-from args are not used again.
    if (std::ranges::find(args, "--headless") != args.end()) run_headless(std::move(args));
    if (!display_named()) {
        log_stderr(kNoDisplay);
        return 1;
    }
    return exec_window_host(argv);
}

}  // namespace qrn
