/*
 * Has the shortcut writer make the launchers for the running executable, then reports its two
 * folders and the station names; if the path lookup or the writer fails, that error is returned
 * and no report is built.
 */
#include "app/station_shortcuts.hpp"

#include "common/paths.hpp"

namespace qrn {

Result<Json> ensure_station_shortcuts_for(platform::ShortcutWriter& writer,
                                          const std::filesystem::path& exe) {
    auto folders = QRN_TRY(writer.write_station_shortcuts(exe));
    Json stations = Json::array();
    for (const auto& station : platform::kStationShortcuts) stations.push_back(station.name);
    // "created" is worked out, not counted: 3 stations would give 6.
    return Json{{"ok", true},
                {"created", 2 * platform::kStationShortcuts.size()},
                {"startMenu", folders.menu.string()},
                {"desktop", folders.desktop.string()},
                {"stations", std::move(stations)}};
}

Result<Json> ensure_station_shortcuts(platform::ShortcutWriter& writer) {
    std::error_code ec;
    auto exe = current_exe_path(ec);
    if (!exe) return fail(ec.message());
    return ensure_station_shortcuts_for(writer, *exe);
}

}  // namespace qrn
