#pragma once

// Windows shortcuts that start the installed executable as each station, in a Start-menu folder
// and on the desktop, made by one PowerShell script through WScript.Shell.

#include <array>
#include <filesystem>
#include <string_view>

#include "common/json.hpp"

namespace qrn {

struct StationShortcut {
    std::string_view name;  // the shortcut's file name without ".lnk"
    std::string_view arguments;
    std::string_view description;
};

inline constexpr std::array<StationShortcut, 4> kStationShortcuts = {{
    {"Quorvane POS and Tables", "--mode=pos", "Cashier / waiter station — POS and tables"},
    {"Quorvane Kitchen Display", "--mode=kitchen", "Kitchen Display System"},
    {"Quorvane Kiosk", "--mode=kiosk", "Self-service kiosk"},
    {"Quorvane Customer Display", "--mode=customer", "Customer-facing order display / TV"},
}};

// Shortcuts of earlier versions, removed from both folders.
inline constexpr std::array<std::string_view, 2> kLegacyShortcuts = {"Quorvane POS & Tables.lnk",
                                                                     "Quorvane POS System.lnk"};

// The script that makes the shortcuts for `exe` in both folders and removes the legacy ones.
std::string station_shortcuts_script(const std::filesystem::path& exe,
                                     const std::filesystem::path& start_menu,
                                     const std::filesystem::path& desktop);

// Makes the eight shortcuts for `exe`; the report {ok, created, startMenu, desktop, stations}.
Result<Json> ensure_station_shortcuts_for(const std::filesystem::path& exe);
// ... for the running executable.
Result<Json> ensure_station_shortcuts();

}  // namespace qrn
