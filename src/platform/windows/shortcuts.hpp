#pragma once

// The Windows road's station shortcuts: .lnk files in a Start-menu folder under APPDATA and on the
// desktop Windows reports, made by one PowerShell script through WScript.Shell.

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/shortcut_writer.hpp"

namespace qrn::platform::windows {

class WScriptShortcuts final : public ShortcutWriter {
  public:
    Result<ShortcutFolders> write_station_shortcuts(const std::filesystem::path& exe) override;

  private:
    // One run at a time: a second call would otherwise race the first one's script.
    std::mutex one_run_;
};

// The script that makes the shortcuts for `exe` in both folders and removes the legacy ones.
std::string station_shortcuts_script(const std::filesystem::path& exe,
                                     const std::filesystem::path& start_menu,
                                     const std::filesystem::path& desktop);

}  // namespace qrn::platform::windows
