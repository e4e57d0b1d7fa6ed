#pragma once

// The station's windows: the main window as the application creates it at start, the two
// customer-facing windows, full-screen switching, moving to the second monitor, and the monitor
// list. Each command is written against WindowShell, so it runs the same over any backend.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "shell/window_shell.hpp"

namespace qrn {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kCustomerDisplayLabel = "customer-display";
inline constexpr std::string_view kCustomerMiniLabel = "customer-mini";
inline constexpr std::string_view kCustomerDisplayTitle = "Customer Display";
inline constexpr std::string_view kCustomerMiniTitle = "Customer Screen — drag to second monitor";

// The window the application opens at start (before the start-up hook retitles it); a kiosk's
// fills the screen, without decorations, above the others, and stays so.
WindowConfig main_window_config(bool kiosk = false);

// "index.html?mode=customer", or "index.html?mode=customer&view=<view>".
std::string customer_page_url(std::optional<std::string_view> view);

// The window a command acts on: the one whose page made the call.
Result<std::shared_ptr<Window>> calling_window(WindowShell& shell, const std::string& label);

// The monitors as seen by window "main", or by any open window when "main" is gone.
Result<std::vector<MonitorInfo>> monitor_list(WindowShell& shell);

// The monitor the customer display goes to: the second one, or the only one.
std::optional<MonitorInfo> customer_display_target(WindowShell& shell);

// Monitor descriptions as the page receives them: index, name, width, height, primary.
Json monitors_json(const std::vector<MonitorInfo>& monitors);

Result<Json> close_window(WindowShell& shell, const std::string& window_label);
Result<Json> toggle_fullscreen(WindowShell& shell, const std::string& window_label);
Result<Json> enter_fullscreen(WindowShell& shell, const std::string& window_label);
Result<Json> exit_fullscreen(WindowShell& shell, const std::string& window_label);
Result<Json> open_customer_display_window(WindowShell& shell);
Result<Json> open_customer_mini_display_window(WindowShell& shell);
Result<Json> move_window_to_secondary_monitor(WindowShell& shell, const std::string& window_label);
Result<Json> list_monitors(WindowShell& shell);

}  // namespace qrn
