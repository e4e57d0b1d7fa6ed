// The Windows road's station shortcuts, through the PowerShell stand-in.

#include "app/station_shortcuts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "platform/windows/shortcuts.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;
namespace fs = std::filesystem;

namespace {

// Both constants are regular expressions, hence the escaped parentheses and dot. They tell the two
// PowerShell runs apart: the lookup command contains the first, the shortcut script the second.
const char* kDesktopLookup = "GetFolderPath\\('Desktop'\\)";
const char* kShortcutScript = "WScript\\.Shell";

// A user profile under a temporary folder, with APPDATA, USERPROFILE and the temporary folder
// pointed into it.
struct Profile {
    PowerShellStandIn ps{PowerShellStandIn::Present::PowerShellOnly};
    // Declared before the environment overrides, whose values are built from its path during
    // construction.
    TempDir home;
    ScopedEnv appdata{"APPDATA", (home.path() / "AppData" / "Roaming").string()};
    ScopedEnv userprofile{"USERPROFILE", home.path().string()};
    ScopedEnv tmpdir{"TMPDIR", (home.path() / "Temp").string()};
    platform::windows::WScriptShortcuts writer;
    // Only Temp is made up front, since the script is written there. AppData stays absent, so a
    // test can tell whether a call created it.
    Profile() { fs::create_directories(home.path() / "Temp"); }

    Result<Json> ensure(const fs::path& exe) { return ensure_station_shortcuts_for(writer, exe); }

    fs::path start_menu() const {
        return home.path() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
               "Programs" / "Quorvane Stations";
    }
};

// The count of 8 is four stations times two folders, start menu and desktop. Removed legacy
// shortcuts do not enter into it.
Json report(const fs::path& start_menu, const fs::path& desktop) {
    return Json{{"ok", true},
                {"created", 8},
                {"startMenu", start_menu.string()},
                {"desktop", desktop.string()},
                {"stations", Json::array({"Quorvane POS and Tables", "Quorvane Kitchen Display",
                                          "Quorvane Kiosk", "Quorvane Customer Display"})}};
}

}  // namespace

TEST(StationShortcuts, ScriptForAnExecutableWithAnApostrophe) {
    Profile p;
    auto desktop = p.home.path() / "Desktop";
    // The line ending is part of the answer but not of the expected report, so the lookup output
    // has to be trimmed before it is used as a path.
    p.ps.answer(kDesktopLookup, desktop.string() + "\r\n");
    const fs::path exe = p.home.path() / "O'Brien's Apps" / "quorvane-pos.exe";

    auto result = p.ensure(exe);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, report(p.start_menu(), desktop));
    EXPECT_TRUE(fs::is_directory(p.start_menu()));
    EXPECT_TRUE(fs::is_directory(desktop));

    auto calls = p.ps.invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                        "[Environment]::GetFolderPath('Desktop')"}));
    ASSERT_EQ(calls[1].args.size(), 5u);
    EXPECT_EQ(calls[1].args[3], "-File");
    // A fresh name in the temporary folder, made owner-only (no link), and removed after the run.
    const fs::path script = calls[1].args[4];
    EXPECT_EQ(script.parent_path(), p.home.path() / "Temp");
    EXPECT_TRUE(script.filename().string().starts_with("qrn-station-shortcuts-")) << script;
    EXPECT_EQ(script.extension(), ".ps1");
    // Mode, link flag and script text are read from the recorded invocation, because the file
    // itself no longer exists once the call has returned.
    EXPECT_EQ(calls[1].file_mode, 0600u);
    EXPECT_FALSE(calls[1].file_is_link);
    EXPECT_FALSE(fs::exists(script));

    // Inside a single-quoted PowerShell string an apostrophe is written twice, so O'Brien's
    // becomes O''Brien''s. Without the doubling the string would end early.
    auto q = [](const fs::path& path) {
        std::string out;
        for (char c : path.string()) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    };
    auto dir = p.home.path().string();
    // With the UTF-8 byte-order mark, so Windows PowerShell 5.1 reads the em dash as one.
    std::string expected =
        "\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\n"
        "$W = New-Object -ComObject WScript.Shell\n"
        "$exe = '" +
        dir +
        "/O''Brien''s Apps/quorvane-pos.exe'\n"
        "$wd = '" +
        dir + "/O''Brien''s Apps'\n";
    const char* stations[][3] = {
        {"Quorvane POS and Tables", "--mode=pos", "Cashier / waiter station — POS and tables"},
        {"Quorvane Kitchen Display", "--mode=kitchen", "Kitchen Display System"},
        {"Quorvane Kiosk", "--mode=kiosk", "Self-service kiosk"},
        {"Quorvane Customer Display", "--mode=customer", "Customer-facing order display / TV"}};
    // The station is the outer loop and the folder the inner one, giving eight blocks: each
    // station goes to the start menu first and then to the desktop. The whole script is compared
    // as text, so this order matters.
    for (auto& [name, args, description] : stations)
        for (const fs::path& folder : {p.start_menu(), desktop})
            expected += "$s = $W.CreateShortcut('" + q(folder / (std::string(name) + ".lnk")) +
                        "')\n$s.TargetPath = $exe\n$s.Arguments = '" + args +
                        "'\n$s.WorkingDirectory = $wd\n$s.Description = '" + description +
                        "'\n$s.Save()\n";
    // Removals come after all the shortcuts and are grouped by folder, which makes the desktop's
    // "Quorvane POS System.lnk" the last line. The Test-Path guard is needed because
    // ErrorActionPreference is Stop: removing a file that is not there would otherwise end the
    // script with an error.
    for (const fs::path& folder : {p.start_menu(), desktop})
        for (const char* legacy : {"Quorvane POS & Tables.lnk", "Quorvane POS System.lnk"}) {
            auto path = q(folder / legacy);
            expected += "if (Test-Path -LiteralPath '" + path + "') { Remove-Item -LiteralPath '" +
                        path + "' -Force }\n";
        }
    EXPECT_EQ(calls[1].script, expected);

    // A second call converges to the same report.
    EXPECT_EQ(p.ensure(exe), *result);
}

TEST(StationShortcuts, DesktopFolderFallbacks) {
    struct Case {
        std::string lookup_out;
        int lookup_exit;
        bool onedrive;         // the profile has OneDrive\Desktop
        const char* expected;  // under the profile
    };
    // A lookup counts only if it exits with 0 and prints more than white space: row two fails on
    // the text, row four on the exit code despite its path. The fallback is then OneDrive/Desktop
    // if that folder exists, otherwise Desktop under the profile, which is created.
    const Case cases[] = {
        {"", 1, true, "OneDrive/Desktop"},
        {"   \r\n", 0, true, "OneDrive/Desktop"},
        {"", 1, false, "Desktop"},
        {"C:\\should-not-be-used", 1, false, "Desktop"},
    };
    for (const auto& c : cases) {
        // A new profile for each row, so a folder made for one row cannot decide the outcome of
        // the next.
        Profile p;
        p.ps.answer(kDesktopLookup, c.lookup_out, c.lookup_exit);
        if (c.onedrive) fs::create_directories(p.home.path() / "OneDrive" / "Desktop");
        auto result = p.ensure("/opt/quorvane/quorvane-pos");
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ((*result)["desktop"], (p.home.path() / c.expected).string()) << c.lookup_out;
        EXPECT_TRUE(fs::is_directory(p.home.path() / c.expected));
    }
}

TEST(StationShortcuts, Failures) {
    // APPDATA unset or empty (an empty one would put the folder under the working folder):
    // nothing is run or written.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional(std::string())}) {
        Profile p;
        // Declared after p, so it replaces the value p has just set and is destroyed before p's
        // own override.
        ScopedEnv no_appdata("APPDATA", value);
        EXPECT_EQ(p.ensure("/opt/q/q"), fail("APPDATA not set"));
        EXPECT_TRUE(p.ps.invocations().empty());
        EXPECT_FALSE(fs::exists(p.home.path() / "AppData"));
    }
    // No desktop from Windows and no profile (unset or empty) to fall back on.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional(std::string())}) {
        Profile p;
        ScopedEnv no_profile("USERPROFILE", value);
        // The failing lookup forces the fallback, the step that needs USERPROFILE.
        p.ps.answer(kDesktopLookup, "", 1);
        EXPECT_EQ(p.ensure("/opt/q/q"), fail("USERPROFILE not set"));
    }
    {  // Windows PowerShell cannot be started.
        Profile p;
        // PATH now names a folder that does not exist, so no PowerShell can be found. The lookup
        // is the first run, so its error is the one reported.
        ScopedEnv path("PATH", (p.home.path() / "nothing-here").string());
        auto result = p.ensure("/opt/q/q");
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("Desktop path lookup failed: ")) << result.error();
    }
    {  // A folder that cannot be made.
        Profile p;
        // A regular file cannot have children, so creating blocked/Desktop fails even though the
        // lookup itself succeeded.
        write_file(p.home.path() / "blocked", "a file where a folder should be");
        p.ps.answer(kDesktopLookup, (p.home.path() / "blocked" / "Desktop").string());
        auto result = p.ensure("/opt/q/q");
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("Desktop folder: ")) << result.error();
        EXPECT_TRUE(fs::is_directory(p.start_menu()));  // made first
    }
    {  // No temporary folder to write the script to.
        Profile p;
        ScopedEnv gone("TMPDIR", (p.home.path() / "no-such-folder").string());
        p.ps.answer(kDesktopLookup, (p.home.path() / "Desktop").string());
        auto result = p.ensure("/opt/q/q");
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("Write shortcut script: ")) << result.error();
        EXPECT_EQ(p.ps.invocations().size(), 1u);  // only the desktop lookup ran
    }
    {  // The script fails: its streams as they are, and the script file is still removed.
        Profile p;
        p.ps.answer(kDesktopLookup, (p.home.path() / "Desktop").string());
        // The expected message puts stderr first, then one space, then stdout, with the line
        // endings of both kept.
        p.ps.answer(kShortcutScript, "partial\r\n", 1, "Access denied\r\n");
        EXPECT_EQ(p.ensure("/opt/q/q"),
                  fail("Shortcut creation failed: Access denied\r\n partial\r\n"));
        EXPECT_TRUE(fs::is_empty(p.home.path() / "Temp"));
    }
}

// Two calls at the same moment: one script runs after the other, each whole, each its own file.
TEST(StationShortcuts, TwoCallsAtOnceRunOneAfterTheOther) {
    Profile p;
    p.ps.answer(kDesktopLookup, (p.home.path() / "Desktop").string());
    // The delay makes an overlap visible: scripts running side by side would start almost
    // together, while serialised ones start at least 300 ms apart.
    p.ps.answer(kShortcutScript, "", 0, "", std::nullopt, std::chrono::milliseconds(300));
    auto first = std::async(std::launch::async, [&] { return p.ensure("/opt/q/q"); });
    auto second = std::async(std::launch::async, [&] { return p.ensure("/opt/q/q"); });
    // If this assertion returns early, the destructor of the other std::async future still waits
    // for its call, so p outlives both threads.
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    std::vector<PowerShellStandIn::Invocation> runs;
    // Desktop lookups also have five arguments, so the count alone is not enough; the fourth is
    // -Command for a lookup and -File for a script.
    for (auto& call : p.ps.invocations())
        if (call.args.size() == 5 && call.args[3] == "-File") runs.push_back(call);
    ASSERT_EQ(runs.size(), 2u);
    // Either call may go first, hence the absolute difference.
    EXPECT_GE(std::abs(runs[0].started_ms - runs[1].started_ms), 300.0);
    EXPECT_NE(runs[0].args[4], runs[1].args[4]);
    EXPECT_EQ(runs[0].script, runs[1].script);
    // This is the end of the script's final line, so a truncated file would not match.
    EXPECT_TRUE(runs[0].script.ends_with("Quorvane POS System.lnk' -Force }\n"));
    EXPECT_TRUE(fs::is_empty(p.home.path() / "Temp"));
}
