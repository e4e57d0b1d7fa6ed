/*
 * Checks what happens between program start and the first page: choosing the launch mode and
 * window title, cleaning text that goes into scripts, finding the system language, and extending
 * the browser flags. The start-up hook is then run as a whole against a fake shell whose window
 * records its title and scripts. The hook resolves the mode from the arguments or the station
 * package, titles the main window, passes the cleaned values to the page as globals and calls the
 * database step it was given.
 */
#include "host/startup.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

using namespace qrn;
using qrn::test::TempDir;
using qrn::test::write_file;

namespace {

// Records what the start-up hook does to the main window.
struct FakeWindow : Window {
    std::string title;
    // Kept in call order and compared as a whole list, so an extra or reordered script fails the
    // test.
    std::vector<std::string> scripts;
    std::string label() const override { return "main"; }
    Result<void> set_title(const std::string& t) override {
        title = t;
        return {};
    }
    Result<void> eval(const std::string& s) override {
        scripts.push_back(s);
        return {};
    }
    Result<void> show() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> set_position(int, int) override { return {}; }
    Result<void> set_size(int, int) override { return {}; }
    Result<void> set_fullscreen(bool) override { return {}; }
    Result<bool> is_fullscreen() override { return false; }
    Result<void> close() override { return {}; }
    Result<std::vector<MonitorInfo>> available_monitors() override {
        return std::vector<MonitorInfo>{};
    }
};

// With has_main off, find_window returns null, but the window object stays reachable, so a test
// can check that it was left alone.
struct FakeShell : WindowShell {
    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
    bool has_main = true;
    std::shared_ptr<Window> find_window(const std::string& label) override {
        return label == "main" && has_main ? main : nullptr;
    }
    std::vector<std::shared_ptr<Window>> windows() override { return {main}; }
    Result<std::shared_ptr<Window>> create_window(const WindowConfig&) override {
        return fail("no");
    }
};

// Puts the title last because the fields are filled by position; the two empty strings are fields
// these tests do not use.
StationPackage package(std::string mode, std::string title, std::string id = "pkg") {
    return {std::move(id), std::move(mode), "", "", std::move(title)};
}

}  // namespace

TEST(LaunchMode, ModeAndTitleResolution) {
    struct Case {
        std::vector<std::string> args;
        StationPackage pkg;
        const char* mode;
        // The first argument that begins with --mode= wins, and its value is all that follows, so
        // customer=tv stays whole and an empty value still overrides the package. The package's
        // own title is used when the mode comes from the package; if it is empty, or an argument
        // sets the mode, the title follows the mode. A mode that is not known, such as Kitchen
        // with a capital, gets the manager's title.
        const char* title;
    } cases[] = {
        {{"exe"}, StationPackage::manager(), "admin", "Quorvane Manager"},
        {{"exe", "--mode=kitchen"},
         package("pos", "Bar Till"),
         "kitchen",
         "Quorvane Kitchen Display"},
        {{"exe"}, package("pos", "Bar Till"), "pos", "Bar Till"},
        {{"exe"}, package("tablet", ""), "tablet", "Quorvane Tablet"},
        {{"exe", "--mode="}, package("pos", "Bar Till"), "", "Quorvane Manager"},
        {{"exe", "--mode=Kitchen"}, package("pos", ""), "Kitchen", "Quorvane Manager"},
        {{"exe", "--mode=kiosk", "--mode=pos"}, package("pos", ""), "kiosk", "Quorvane Kiosk"},
        {{"exe", "--mode=customer=tv"}, package("pos", ""), "customer=tv", "Quorvane Manager"},
        {{"exe", "--mode=customer"}, package("pos", ""), "customer", "Quorvane Customer Display"},
        {{"exe", "x--mode=pos"}, package("kitchen", ""), "kitchen", "Quorvane Kitchen Display"},
    };
    for (const auto& c : cases) {
        auto launch = resolve_launch(c.args, c.pkg);
        EXPECT_EQ(launch.mode, c.mode) << c.args.back();
        EXPECT_EQ(launch.title, c.title) << c.args.back();
    }
}

TEST(LaunchMode, SanitizerKeepsOnlyLettersDigitsUnderscoreAndDash) {
    EXPECT_EQ(sanitize_global("pos"), "pos");
    EXPECT_EQ(sanitize_global("po's'; alert(1)//\\ x_y-Z9"), "posalert1x_y-Z9");
    // Only ASCII letters count: ç, ğ, ı and the space are dropped, which leaves "ay" and "oca".
    EXPECT_EQ(sanitize_global("çay ocağı"), "ayoca");
    EXPECT_EQ(sanitize_global("';"), "");
}

TEST(LaunchMode, SystemLocaleIsTheFirstVariableThatNamesALanguage) {
    using Vars = std::map<std::string, std::string>;
    // LANGUAGE is asked before LC_ALL, and both LC_ALL and LC_MESSAGES before LANG. Values that
    // name no language (empty, C, POSIX) are passed over. The encoding, the modifier and further
    // languages are cut off, so en_GB:en gives en_GB, and the rest is sanitised like the mode.
    const std::vector<std::pair<Vars, std::string>> cases = {
        {{{"LANG", "tr_TR.UTF-8"}}, "tr_TR"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "tr_TR.UTF-8"}}, "tr_TR"},
        {{{"LANGUAGE", "en_GB:en"}, {"LC_ALL", "tr_TR.UTF-8"}}, "en_GB"},
        {{{"LC_MESSAGES", "de_DE@euro"}, {"LANG", "en_US.UTF-8"}}, "de_DE"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "POSIX"}}, ""},
        {{{"LANG", "tr';alert(1)//"}}, "tralert1"},
        {{}, ""},
    };
    for (const auto& [vars, want] : cases) {
        // The lookup is passed in, so the cases do not depend on the environment of the machine;
        // null means unset, as with getenv.
        auto got = system_locale([&](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got, want) << (vars.empty() ? "(none)" : vars.begin()->second);
    }
}

TEST(LaunchMode, TouchFlagsVariable) {
    // The length is pinned so that an accidental change to the flags shows up here; update it
    // together with them.
    ASSERT_EQ(kTouchFlags.size(), 196u);
    EXPECT_EQ(touch_flags_value(nullptr), kTouchFlags);
    EXPECT_EQ(touch_flags_value("   \t"), kTouchFlags);
    // An existing value is kept as it stands and joined with one space. Its own trailing space is
    // not trimmed, hence the two spaces in the result.
    EXPECT_EQ(touch_flags_value(" --own-flag "), " --own-flag  " + std::string(kTouchFlags));
    EXPECT_EQ(touch_flags_value("\xFF"), kTouchFlags);  // not valid text: replaced

    qrn::test::ScopedEnv env(kBrowserArgsVariable, "--lang=tr");
    apply_touch_flags();
    EXPECT_EQ(std::string(std::getenv(kBrowserArgsVariable)),
              "--lang=tr " + std::string(kTouchFlags));
}

TEST(StartupHook, TitlesMainWindowSetsGlobalsThenRunsDatabaseStartup) {
    TempDir dir;
    qrn::test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    Runtime runtime(1, 1);
    StateRegistry states;
    FakeShell shell;
    std::vector<std::string> order;
    StartupContext context{
        {"exe", "--mode=kit'chen;"}, states, runtime, shell, [&](StartupContext&) {
            order.push_back("db");
        }};
    auto launch = run_startup_hook(context);
    // The mode is returned as it was typed and only the script gets the cleaned form. The title is
    // looked up from the typed mode too, so it is the manager's, although the page is told
    // 'kitchen'.
    EXPECT_EQ(launch.mode, "kit'chen;");
    EXPECT_EQ(shell.main->title, "Quorvane Manager");
    EXPECT_EQ(shell.main->scripts,
              (std::vector<std::string>{"window.__QRN_LAUNCH_MODE__='kitchen';",
                                        "window.__QRN_STATION_PACKAGE__='manager';"}));
    EXPECT_EQ(order, std::vector<std::string>{"db"});

    // An empty sanitised mode sets no launch-mode global; no main window skips the window steps.
    FakeShell empty_mode;
    // The two quotes are all removed, which leaves nothing to set. The database step may be null,
    // and the hook then does without it.
    StartupContext second{{"exe", "--mode=''"}, states, runtime, empty_mode, nullptr};
    run_startup_hook(second);
    EXPECT_EQ(empty_mode.main->scripts,
              std::vector<std::string>{"window.__QRN_STATION_PACKAGE__='manager';"});
    FakeShell no_main;
    no_main.has_main = false;
    StartupContext third{{"exe"}, states, runtime, no_main, nullptr};
    run_startup_hook(third);
    EXPECT_TRUE(no_main.main->title.empty());
}
