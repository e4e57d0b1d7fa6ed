#pragma once

// Program start: the web view's touch flags, the launch mode and title, the page globals in the
// main window, and the database start-up before any command is served.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_utils.hpp"
#include "app/station_package.hpp"
#include "bridge/state_registry.hpp"
#include "common/runtime.hpp"
#include "shell/window_shell.hpp"

namespace qrn {

inline constexpr std::string_view kTouchFlags =
    "--touch-events=enabled --enable-features=TouchpadAndWheelScrollLatching,ElasticOverscroll "
    "--enable-touch-drag-drop --disable-features=ElasticOverscrollWin --enable-smooth-scrolling "
    "--disable-pinch";
inline constexpr const char* kBrowserArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

// The new value of the browser-arguments variable given its current value (if any).
std::string touch_flags_value(const char* current);
// Reads and rewrites the variable for this process (before any web view exists).
void apply_touch_flags();

struct Launch {
    std::string mode;
    std::string title;
};
Launch resolve_launch(const std::vector<std::string>& args, const StationPackage& package);
std::string title_for_mode(std::string_view mode);

// Keeps ASCII letters, digits, '_' and '-' so the value can sit inside a quoted script.
std::string sanitize_global(std::string_view value);

// The language the system asks for, as the locale variables name it ("tr_TR", "en_GB"): the first
// of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that names one; empty when they
// name none ("C", "POSIX"). The stations take their first language and currency from it, even
// where that locale is not installed. `get` reads a variable (the process's environment).
std::string system_locale(const std::function<const char*(const char*)>& get = std::getenv);

// Everything the start-up hook works with. The process arguments are also what get_args answers.
struct StartupContext {
    std::vector<std::string> args;
    StateRegistry& states;
    Runtime& runtime;
    WindowShell& shell;
    // The database start-up (schema, shared states, sync worker); runs to completion inside the
    // hook so every state exists before the page can call a command.
    std::function<void(StartupContext&)> init_database;
    // Resolved by the hook before the database start-up runs.
    Launch launch;
};

// The start-up hook: station package, launch mode and title, page globals in window "main",
// then the database start-up, run to completion before it returns.
Launch run_startup_hook(StartupContext& context);

}  // namespace qrn
