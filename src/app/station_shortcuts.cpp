#include "app/station_shortcuts.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace qrn {

namespace fs = std::filesystem;

namespace {

Result<fs::path> env_folder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fail(std::string(name) + " not set");
    return fs::path(value);
}

// The user's desktop as Windows reports it, else the profile's (OneDrive's when it has one).
Result<fs::path> desktop_folder() {
    auto lookup = run_process("powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                             "[Environment]::GetFolderPath('Desktop')"});
    if (!lookup) return fail("Desktop path lookup failed: " + lookup.error());
    if (lookup->exit_code == 0) {
        auto reported = trim(utf8_lossy(lookup->out));
        if (!reported.empty()) return fs::path(reported);
    }
    auto profile = QRN_TRY(env_folder("USERPROFILE"));
    std::error_code ec;
    if (fs::is_directory(profile / "OneDrive" / "Desktop", ec))
        return profile / "OneDrive" / "Desktop";
    return profile / "Desktop";
}

Result<void> create_folder(const fs::path& folder, const char* what) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(what + ec.message());
    return {};
}

std::string quoted(const fs::path& path) { return "'" + ps_quote(path.string()) + "'"; }
std::string quoted(std::string_view text) { return "'" + ps_quote(text) + "'"; }

}  // namespace

std::string station_shortcuts_script(const fs::path& exe, const fs::path& start_menu,
                                     const fs::path& desktop) {
    std::string s = "$ErrorActionPreference = 'Stop'\n$W = New-Object -ComObject WScript.Shell\n";
    s += "$exe = " + quoted(exe) + "\n";
    s += "$wd = " + quoted(exe.parent_path()) + "\n";
    const fs::path* folders[] = {&start_menu, &desktop};
    for (const auto& station : kStationShortcuts) {
        for (const fs::path* folder : folders) {
            s += "$s = $W.CreateShortcut(" +
                 quoted(*folder / (std::string(station.name) + ".lnk")) + ")\n";
            s += "$s.TargetPath = $exe\n";
            s += "$s.Arguments = " + quoted(station.arguments) + "\n";
            s += "$s.WorkingDirectory = $wd\n";
            s += "$s.Description = " + quoted(station.description) + "\n";
            s += "$s.Save()\n";
        }
    }
    for (const fs::path* folder : folders) {
        for (auto legacy : kLegacyShortcuts) {
            auto path = quoted(*folder / legacy);
            s += "if (Test-Path -LiteralPath " + path + ") { Remove-Item -LiteralPath " + path +
                 " -Force }\n";
        }
    }
    return s;
}

Result<Json> ensure_station_shortcuts_for(const fs::path& exe) {
    auto start_menu = QRN_TRY(env_folder("APPDATA")) / "Microsoft" / "Windows" / "Start Menu" /
                      "Programs" / "Quorvane Stations";
    auto desktop = QRN_TRY(desktop_folder());
    QRN_TRY(create_folder(start_menu, "Start Menu folder: "));
    QRN_TRY(create_folder(desktop, "Desktop folder: "));

    // The system's temporary folder; TMPDIR may name one that is gone.
    std::error_code temp_error;
    auto script_path = fs::temp_directory_path(temp_error) /
                       ("qrn-station-shortcuts-" + std::to_string(::getpid()) + ".ps1");
    if (temp_error) return fail("Write shortcut script: " + temp_error.message());
    {
        std::ofstream out(script_path, std::ios::binary | std::ios::trunc);
        out << station_shortcuts_script(exe, start_menu, desktop);
        out.close();
        if (!out) return fail("Write shortcut script: " + std::string(std::strerror(errno)));
    }
    if (!is_valid_utf8(script_path.string())) return fail("Invalid temp script path");
    auto run = run_process(
        "powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script_path.string()});
    if (!run) return fail("Failed to run PowerShell: " + run.error());
    std::error_code ignored;
    fs::remove(script_path, ignored);
    if (run->exit_code != 0)
        return fail("Shortcut creation failed: " + utf8_lossy(run->err) + " " +
                    utf8_lossy(run->out));

    Json stations = Json::array();
    for (const auto& station : kStationShortcuts) stations.push_back(station.name);
    return Json{{"ok", true},
                {"created", 2 * kStationShortcuts.size()},
                {"startMenu", start_menu.string()},
                {"desktop", desktop.string()},
                {"stations", std::move(stations)}};
}

Result<Json> ensure_station_shortcuts() {
    std::error_code ec;
    auto exe = current_exe_path(ec);
    if (!exe) return fail(ec.message());
    return ensure_station_shortcuts_for(*exe);
}

}  // namespace qrn
