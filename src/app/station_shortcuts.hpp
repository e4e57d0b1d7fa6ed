#pragma once

// The station launchers: one per station in the system's menu folder and on the desktop, made by
// the road's shortcut writer, and the report the page receives.

#include <filesystem>

#include "common/json.hpp"
#include "platform/shortcut_writer.hpp"

namespace qrn {

// Makes the launchers for `exe`; the report {ok, created, startMenu, desktop, stations}.
Result<Json> ensure_station_shortcuts_for(platform::ShortcutWriter& writer,
                                          const std::filesystem::path& exe);
// ... for the running executable.
Result<Json> ensure_station_shortcuts(platform::ShortcutWriter& writer);

}  // namespace qrn
