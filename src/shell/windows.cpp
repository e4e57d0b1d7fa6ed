/*
 * Implements the window commands a page can invoke, and builds the configuration of the main
 * window. Commands that act on the caller resolve its label to a window first, while those that
 * open customer windows look up a fixed label and reuse the window if it is already there. Monitor
 * choice goes through one list, read from an open window, in which the second entry is taken as
 * the customer's side. Nothing is kept here between calls: the shell holds all window state, so
 * each command asks it afresh. Results go back as JSON, null where there is nothing to report.
 */
#include "shell/windows.hpp"

namespace qrn {

namespace {

// Turns a window operation's bare outcome into a command's answer: success becomes JSON null, and
// a failure keeps the backend's text behind the prefix, which says which command failed.
Result<Json> with_prefix(Result<void> outcome, std::string_view prefix) {
    if (!outcome) return fail(std::string(prefix) + outcome.error());
    return Json(nullptr);
}

}  // namespace

WindowConfig main_window_config(bool kiosk) {
    WindowConfig config;
    config.label = std::string(kMainWindowLabel);
    config.url = "index.html";
    config.title = "Quorvane POS and Tables";
    config.width = 800;
    config.height = 600;
    config.resizable = true;
    config.decorations = true;
    config.fullscreen = false;
    config.focused = true;
    config.always_on_top = false;
    // These assignments override the ordinary values above, so they have to come after them. Width
    // and height stay at 800 x 600 in both modes.
    if (kiosk) {
        config.decorations = false;
        config.fullscreen = true;
        config.always_on_top = true;
        config.locked = true;
    }
    return config;
}

std::string customer_page_url(std::optional<std::string_view> view) {
    std::string url = "index.html?mode=customer";
    if (view) url += "&view=" + std::string(*view);
    return url;
}

// An empty label means the call came from no window, and gets its own error rather than a failed
// lookup.
Result<std::shared_ptr<Window>> calling_window(WindowShell& shell, const std::string& label) {
    if (label.empty())
        return fail(
            "this command acts on the window that called it, and this call came from no window");
    if (auto window = shell.find_window(label)) return window;
    return fail("window `" + label + "` not found");
}

Result<std::vector<MonitorInfo>> monitor_list(WindowShell& shell) {
    // Monitors can only be queried through a window, so with none open this fails even if screens
    // are attached.
    auto window = shell.find_window(std::string(kMainWindowLabel));
    if (!window) {
        auto open = shell.windows();
        if (open.empty()) return fail("No main window");
        window = open.front();
    }
    return window->available_monitors();
}

// A failed query and an empty list both give nullopt, which callers treat as "skip the placement".
// With monitors A, B and C the answer is B; with A alone it is A.
std::optional<MonitorInfo> customer_display_target(WindowShell& shell) {
    auto monitors = monitor_list(shell);
    if (!monitors || monitors->empty()) return std::nullopt;
    return monitors->size() >= 2 ? (*monitors)[1] : (*monitors)[0];
}

Json monitors_json(const std::vector<MonitorInfo>& monitors) {
    Json list = Json::array();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        Json entry = Json::object();
        entry["index"] = i;
        entry["name"] = monitors[i].name ? Json(*monitors[i].name) : Json(nullptr);
        entry["width"] = monitors[i].width;
        entry["height"] = monitors[i].height;
        // Primary is decided by position in the list, as MonitorInfo carries no such flag: two
        // monitors give true, then false.
        entry["primary"] = i == 0;
        list.push_back(std::move(entry));
    }
    return list;
}

Result<Json> close_window(WindowShell& shell, const std::string& window_label) {
    auto window = QRN_TRY(calling_window(shell, window_label));
    return with_prefix(window->close(), "Failed to close window: ");
}

Result<Json> toggle_fullscreen(WindowShell& shell, const std::string& window_label) {
    auto window = QRN_TRY(calling_window(shell, window_label));
    // The result holds two separate answers: `!on` tests whether the query failed, `!*on` inverts
    // the state it returned.
    auto on = window->is_fullscreen();
    if (!on) return fail("Failed to check fullscreen: " + on.error());
    return with_prefix(window->set_fullscreen(!*on), "Failed to toggle fullscreen: ");
}

Result<Json> enter_fullscreen(WindowShell& shell, const std::string& window_label) {
    auto window = QRN_TRY(calling_window(shell, window_label));
    return with_prefix(window->set_fullscreen(true), "Failed to enter fullscreen: ");
}

Result<Json> exit_fullscreen(WindowShell& shell, const std::string& window_label) {
    auto window = QRN_TRY(calling_window(shell, window_label));
    return with_prefix(window->set_fullscreen(false), "Failed to exit fullscreen: ");
}

Result<Json> open_customer_display_window(WindowShell& shell) {
    auto target = customer_display_target(shell);

    if (auto existing = shell.find_window(std::string(kCustomerDisplayLabel))) {
        // Moved before the full-screen request below, since full-screen takes the monitor the
        // window was last moved to. A failed move is ignored and the window is still shown.
        if (target) (void)existing->set_position(target->x, target->y);
        QRN_TRY(existing->show());
        QRN_TRY(existing->set_focus());
        QRN_TRY(existing->set_fullscreen(true));
        return Json(nullptr);
    }

    WindowConfig config;
    config.label = std::string(kCustomerDisplayLabel);
    config.url = customer_page_url(std::nullopt);
    config.title = std::string(kCustomerDisplayTitle);
    config.fullscreen = true;
    config.decorations = false;
    config.resizable = true;
    auto created = shell.create_window(config);
    if (!created) return fail("Failed to create customer display window: " + created.error());
    auto window = *created;

    // Placement only improves where the window lands; it never fails the command.
    if (target) {
        (void)window->set_position(target->x, target->y);
        (void)window->set_size(target->width, target->height);
    }
    // Asked for again although the config already says so, because the window has been moved since
    // it was created.
    QRN_TRY(window->set_fullscreen(true));
    return Json(nullptr);
}

Result<Json> open_customer_mini_display_window(WindowShell& shell) {
    if (auto existing = shell.find_window(std::string(kCustomerMiniLabel))) {
        QRN_TRY(existing->show());
        QRN_TRY(existing->set_focus());
        return Json(nullptr);
    }

    WindowConfig config;
    config.label = std::string(kCustomerMiniLabel);
    config.url = customer_page_url("sale");
    config.title = std::string(kCustomerMiniTitle);
    config.width = 1024;
    config.height = 600;
    config.min_width = 480;
    config.min_height = 320;
    config.decorations = true;
    config.resizable = true;
    config.always_on_top = false;
    auto created = shell.create_window(config);
    if (!created) return fail("Failed to create mini customer display: " + created.error());
    auto window = *created;

    // Unlike the full customer display, this window is moved only when a second monitor exists;
    // with one, or when the list can't be read, it stays where it opened.
    if (auto monitors = monitor_list(shell); monitors && monitors->size() > 1)
        (void)window->set_position((*monitors)[1].x, (*monitors)[1].y);
    (void)window->set_focus();
    return Json(nullptr);
}

Result<Json> move_window_to_secondary_monitor(WindowShell& shell, const std::string& window_label) {
    auto window = QRN_TRY(calling_window(shell, window_label));
    auto monitors = QRN_TRY(window->available_monitors());
    // Too few monitors is a successful call answering false, so the page can tell "nothing moved"
    // from an error.
    if (monitors.size() < 2) return Json(false);
    const auto& second = monitors[1];
    QRN_TRY(window->set_position(second.x, second.y));
    QRN_TRY(window->set_size(second.width, second.height));
    QRN_TRY(window->set_fullscreen(true));
    return Json(true);
}

Result<Json> list_monitors(WindowShell& shell) {
    auto monitors = QRN_TRY(monitor_list(shell));
    return monitors_json(monitors);
}

}  // namespace qrn
