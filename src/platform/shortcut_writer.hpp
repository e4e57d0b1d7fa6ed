#pragma once

// Launchers that start the installed executable as each station, in the system's menu folder and
// on the desktop: Windows shortcuts made by one PowerShell script through WScript.Shell, or XDG
// desktop launchers.

#include <array>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qrn::platform {

struct StationShortcut {
    std::string_view name;  // the launcher's name, and on Windows its file name
    std::string_view mode;
    std::string_view description;
};

inline constexpr std::array<StationShortcut, 4> kStationShortcuts = {{
    {"Quorvane POS and Tables", "pos", "Cashier / waiter station — POS and tables"},
    {"Quorvane Kitchen Display", "kitchen", "Kitchen Display System"},
    {"Quorvane Kiosk", "kiosk", "Self-service kiosk"},
    {"Quorvane Customer Display", "customer", "Customer-facing order display / TV"},
}};

// Launchers of earlier versions, removed from both folders (each road adds its file extension).
inline constexpr std::array<std::string_view, 2> kLegacyShortcuts = {"Quorvane POS & Tables",
                                                                     "Quorvane POS System"};

struct ShortcutFolders {
    std::filesystem::path menu;  // Windows: the Start-menu folder
    std::filesystem::path desktop;
};

class ShortcutWriter {
  public:
    virtual ~ShortcutWriter() = default;
    // Makes every station's launcher for `exe` in both folders (replacing launchers of the same
    // names) and removes the legacy ones; answers the folders.
    virtual Result<ShortcutFolders> write_station_shortcuts(const std::filesystem::path& exe) = 0;
};

}  // namespace qrn::platform
