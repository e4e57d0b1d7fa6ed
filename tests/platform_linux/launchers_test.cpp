// The Linux road's station launchers, made in a temporary home whose desktop folder user-dirs.dirs
// moves, checked by desktop-file-validate and started through GLib as a desktop would start them.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/station_shortcuts.hpp"
#include "common/process.hpp"
#include "platform/linux/desktop_launchers.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(LinuxLaunchers, OnePerStationInTheMenuAndOnTheUsersOwnDesktop) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    const fs::path menu = home.path() / "data" / "applications";
    const fs::path desktop = home.path() / "Masaüstü";
    write_file(home.path() / "config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n"
               "XDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n");
    // A launcher of an earlier version, and a link planted where a launcher goes.
    fs::create_directories(menu);
    fs::create_directories(desktop);
    write_file(desktop / "Quorvane POS & Tables.desktop", "[Desktop Entry]\n");
    write_file(menu / "Quorvane POS System.desktop", "[Desktop Entry]\n");
    write_file(home.path() / "notes.txt", "mine");
    fs::create_symlink(home.path() / "notes.txt", desktop / "com.quorvane.pos.kiosk.desktop");

    // An executable whose path needs every kind of quoting a launcher has: it writes down how it
    // was started.
    const fs::path exe = home.path() / "O'Brien \"$till\" `x`\\" / "quorvane-pos";
    fs::create_directories(exe.parent_path());
    const auto started = home.path() / "started";
    write_file(exe, "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$*\" \"$(pwd)\" > '" + started.string() +
                        ".part' && mv '" + started.string() + ".part' '" + started.string() +
                        "'\n");
    fs::permissions(exe, fs::perms::owner_all);

    platform::linux_road::DesktopLaunchers launchers;
    auto report = ensure_station_shortcuts_for(launchers, exe);
    ASSERT_TRUE(report) << report.error();
    const Json expected = {
        {"ok", true},
        {"created", 8},
        {"startMenu", menu.string()},
        {"desktop", desktop.string()},
        {"stations", Json::array({"Quorvane POS and Tables", "Quorvane Kitchen Display",
                                  "Quorvane Kiosk", "Quorvane Customer Display"})}};
    EXPECT_EQ(*report, expected);

    for (const char* mode : {"pos", "kitchen", "kiosk", "customer"})
        for (const auto& [folder, permissions] : {std::pair{menu, 0644u}, {desktop, 0755u}}) {
            const auto launcher = folder / ("com.quorvane.pos." + std::string(mode) + ".desktop");
            EXPECT_EQ(mode_of(launcher), permissions) << launcher;
            auto validated = run_process("desktop-file-validate", {launcher.string()});
            ASSERT_TRUE(validated) << validated.error();
            EXPECT_EQ(validated->exit_code, 0) << validated->out << validated->err;
        }
    EXPECT_EQ(read_file(home.path() / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(desktop / "Quorvane POS & Tables.desktop"));
    EXPECT_FALSE(fs::exists(menu / "Quorvane POS System.desktop"));
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 4);

    // Started as a desktop starts it: the executable itself, in its folder, as the kitchen.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(
        (desktop / "com.quorvane.pos.kitchen.desktop").c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    g_object_unref(info);
    for (int i = 0; i < 1000 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(started), exe.string() + "|--mode=kitchen|" + exe.parent_path().string());

    // Called again, the same report and the same eight launchers.
    EXPECT_EQ(ensure_station_shortcuts_for(launchers, exe), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(menu), fs::directory_iterator()), 4);

    // A path no launcher can hold is refused before anything is written.
    EXPECT_FALSE(ensure_station_shortcuts_for(launchers, home.path() / "a\nb" / "quorvane-pos"));
}
