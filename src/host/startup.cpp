/*
 * Prepares a station before its commands are served. It merges the touch switches into the browser
 * arguments, works out mode and title from the process arguments and the station package, and
 * hands mode, package id and locale to the main window as script globals. The database start-up
 * comes last, since it reads the launch result stored in the context.
 */
#include "host/startup.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace qrn {

std::string touch_flags_value(const char* current) {
    if (current != nullptr) {
        std::string_view old(current);
        // Existing arguments stay in front of the touch flags; a value that is blank or not valid
        // UTF-8 is dropped whole.
        if (is_valid_utf8(old) && !trim(old).empty())
            return std::string(old) + " " + std::string(kTouchFlags);
    }
    return std::string(kTouchFlags);
}

void apply_touch_flags() {
    auto value = touch_flags_value(std::getenv(kBrowserArgsVariable));
    // The last argument, 1, makes setenv replace an existing value; with 0 the old one would stay.
    if (::setenv(kBrowserArgsVariable, value.c_str(), 1) != 0) std::abort();
}

std::string title_for_mode(std::string_view mode) {
    if (mode == "pos") return "Quorvane POS and Tables";
    if (mode == "kitchen") return "Quorvane Kitchen Display";
    if (mode == "kiosk") return "Quorvane Kiosk";
    if (mode == "customer") return "Quorvane Customer Display";
    if (mode == "tablet") return "Quorvane Tablet";
    return "Quorvane Manager";
}

Launch resolve_launch(const std::vector<std::string>& args, const StationPackage& package) {
    auto explicit_mode = mode_argument(args);
    Launch launch;
    launch.mode = explicit_mode ? *explicit_mode : package.mode;
    // The package's title belongs to the package's own mode: a kiosk package with its own title,
    // started with an explicit "kitchen", is titled "Quorvane Kitchen Display".
    launch.title =
        (!package.title.empty() && !explicit_mode) ? package.title : title_for_mode(launch.mode);
    return launch;
}

std::string sanitize_global(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (keep) out.push_back(c);
    }
    return out;
}

std::string system_locale(const std::function<const char*(const char*)>& get) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = get(name);
        if (!value) continue;
        std::string_view tag(value);
        // "tr_TR.UTF-8" becomes "tr_TR" and "en_GB:en" becomes "en_GB"; with no separator the
        // whole value is kept. "C.UTF-8" becomes "C", so the next check skips it as well.
        tag = tag.substr(0, tag.find_first_of(":.@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        if (auto clean = sanitize_global(tag); !clean.empty()) return clean;
    }
    return {};
}

Launch run_startup_hook(StartupContext& context) {
    auto package = load_station_package();
    auto launch = resolve_launch(context.args, package);
    context.launch = launch;

    // Without a window labelled "main" only the page step is skipped; the database start-up still
    // runs.
    if (auto main = context.shell.find_window("main")) {
        // Each outcome is ignored: the page can still ask with get_device_mode.
        (void)main->set_title(launch.title);
        if (auto mode = sanitize_global(launch.mode); !mode.empty())
            (void)main->eval("window.__QRN_LAUNCH_MODE__='" + mode + "';");
        if (auto id = sanitize_global(package.id); !id.empty())
            (void)main->eval("window.__QRN_STATION_PACKAGE__='" + id + "';");
        if (auto locale = system_locale(); !locale.empty())
            (void)main->eval("window.__QRN_SYSTEM_LOCALE__='" + locale + "';");
    }

    if (context.init_database) context.init_database(context);
    return launch;
}

}  // namespace qrn
