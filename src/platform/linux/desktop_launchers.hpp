#pragma once

// The Linux road's station shortcuts: XDG desktop launchers (com.quorvane.pos.<mode>.desktop) in
// $XDG_DATA_HOME/applications, where menus find them, and in the user's desktop folder
// (XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shortcut_writer.hpp"

namespace qrn::platform::linux_road {

class DesktopLaunchers final : public ShortcutWriter {
  public:
    Result<ShortcutFolders> write_station_shortcuts(const std::filesystem::path& exe) override;
};

// The launcher of one station for `exe`: the text of its .desktop file; an error when the path
// cannot be written into one (not UTF-8, or holding a control character).
Result<std::string> desktop_entry(const StationShortcut& station, const std::filesystem::path& exe);

// The desktop folder user-dirs.dirs names for `home` ("$HOME/..." or an absolute path), else
// nothing.
std::optional<std::filesystem::path> desktop_dir_from(std::string_view user_dirs,
                                                      const std::filesystem::path& home);

}  // namespace qrn::platform::linux_road
