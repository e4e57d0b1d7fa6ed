#include "platform/windows/shortcuts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/descriptors.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace qrn::platform::windows {

namespace fs = std::filesystem;

namespace {

// Set but empty counts as unset: an empty folder would be taken relative to the working folder.
Result<fs::path> env_folder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fail(std::string(name) + " not set");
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

std::string quoted(const fs::path& path) { return ps_literal(path.string()); }

// The temporary folder is shared with every local user, who could plant a file or a link under a
// name we chose: the script gets a fresh name and is created exclusively and owner-only
// (mkostemps), so nothing planted is ever opened, followed or run.
Result<fs::path> write_script(const std::string& text) {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    if (ec) return fail("Write shortcut script: " + ec.message());
    std::string path =
        (dir / ("qrn-station-shortcuts-" + std::to_string(::getpid()) + "-XXXXXX.ps1")).string();
    int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) return fail("Write shortcut script: " + std::string(std::strerror(errno)));
    // With its byte-order mark: Windows PowerShell 5.1 reads a script without one in the ANSI code
    // page, which garbles the em dash of a description and a profile path in Turkish letters.
    if (auto written = write_new_file(fd, path, "\xEF\xBB\xBF" + text); !written)
        return fail("Write shortcut script: " + written.error());
    return fs::path(path);
}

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
            s += "$s.Arguments = " + ps_literal("--mode=" + std::string(station.mode)) + "\n";
            s += "$s.WorkingDirectory = $wd\n";
            s += "$s.Description = " + ps_literal(station.description) + "\n";
            s += "$s.Save()\n";
        }
    }
    for (const fs::path* folder : folders) {
        for (auto legacy : kLegacyShortcuts) {
            auto path = quoted(*folder / (std::string(legacy) + ".lnk"));
            s += "if (Test-Path -LiteralPath " + path + ") { Remove-Item -LiteralPath " + path +
                 " -Force }\n";
        }
    }
    return s;
}

Result<ShortcutFolders> WScriptShortcuts::write_station_shortcuts(const fs::path& exe) {
    auto start_menu = QRN_TRY(env_folder("APPDATA")) / "Microsoft" / "Windows" / "Start Menu" /
                      "Programs" / "Quorvane Stations";
    std::lock_guard one_at_a_time(one_run_);
    auto desktop = QRN_TRY(desktop_folder());
    QRN_TRY(create_folder(start_menu, "Start Menu folder: "));
    QRN_TRY(create_folder(desktop, "Desktop folder: "));

    auto script_path = QRN_TRY(write_script(station_shortcuts_script(exe, start_menu, desktop)));
    std::error_code ignored;
    if (!is_valid_utf8(script_path.string())) {
        fs::remove(script_path, ignored);
        return fail("Invalid temp script path");
    }
    auto run = run_process(
        "powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script_path.string()});
    fs::remove(script_path, ignored);
    if (!run) return fail("Failed to run PowerShell: " + run.error());
    if (run->exit_code != 0)
        return fail("Shortcut creation failed: " + utf8_lossy(run->err) + " " +
                    utf8_lossy(run->out));
    return ShortcutFolders{start_menu, desktop};
}

}  // namespace qrn::platform::windows
