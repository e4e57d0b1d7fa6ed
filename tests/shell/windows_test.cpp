/*
 * Calls the window commands directly on a FakeShell, without the command table, and judges them by
 * the steps the windows recorded. The expectations fix the order of those steps, which failures
 * are passed over and which end the command, and the exact error text. Where two or more monitors
 * are listed, the second entry is the target, whatever its size. The customer windows are created
 * on the first call and shown again on the next, so several tests call a command twice on one
 * shell.
 */
#include "shell/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace qrn {
namespace {

using test::FakeShell;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Three monitors of different sizes; the system lists the widest one last.
std::vector<MonitorInfo> three_monitors() {
    // Each x is the sum of the widths before it: 0, then 1280, then 1280 + 1024 = 2304. Choosing
    // by size would give DP-3, so the expected 1280,0 proves the choice goes by list position.
    return {
        {"HDMI-1", 0, 0, 1280, 1024}, {"DP-2", 1280, 0, 1024, 768}, {"DP-3", 2304, 0, 2560, 1440}};
}

// With one monitor the display covers that one; with an empty or failed list it skips placement
// but still goes full-screen and succeeds.
TEST(CustomerDisplay, LandsOnTheTargetMonitorForEachMonitorCount) {
    struct Case {
        const char* name;
        Result<std::vector<MonitorInfo>> monitors;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {"none", std::vector<MonitorInfo>{}, {"fullscreen on"}},
        {"list fails", fail("display gone"), {"fullscreen on"}},
        {"one", test::monitors(1), {"position 0,0", "size 1920x1080", "fullscreen on"}},
        {"two", test::monitors(2), {"position 1920,0", "size 1920x1080", "fullscreen on"}},
        {"three", three_monitors(), {"position 1280,0", "size 1024x768", "fullscreen on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh shell per case, because a customer-display left from the case before would be
        // shown again instead of created.
        FakeShell shell;
        shell.add("main");
        shell.screen->monitors = c.monitors;
        ASSERT_EQ(open_customer_display_window(shell), Json(nullptr));
        auto window = shell.fake("customer-display");
        ASSERT_TRUE(window);
        // Position and size come before full-screen, so the window is already on its monitor when
        // it fills it.
        EXPECT_EQ(window->ops, c.ops);
        EXPECT_EQ(window->config.url, "index.html?mode=customer");
        EXPECT_EQ(window->config.title, "Customer Display");
        // Full-screen is asked for twice: in the creation config here, and as the last recorded
        // step above.
        EXPECT_TRUE(window->config.fullscreen);
        EXPECT_FALSE(window->config.decorations);
        EXPECT_TRUE(window->config.resizable);
    }
}

TEST(CustomerDisplay, SecondCallReshowsTheOneWindow) {
    FakeShell shell;
    shell.add("main");
    shell.screen->monitors = test::monitors(2);
    ASSERT_TRUE(open_customer_display_window(shell));
    auto window = shell.fake("customer-display");
    // Drops the steps of the first call, so the check below sees the second call alone.
    window->ops.clear();
    window->fullscreen = false;  // the user left full-screen meanwhile

    ASSERT_EQ(open_customer_display_window(shell), Json(nullptr));
    // Main was planted with add(), so the 1 is the customer display made by the first call.
    EXPECT_EQ(shell.created, 1);
    // An existing window is moved but not resized, and full-screen comes last, which brings back
    // the state the user had left.
    EXPECT_THAT(window->ops, ElementsAre("position 1920,0", "show", "focus", "fullscreen on"));
    EXPECT_TRUE(window->fullscreen);
}

TEST(CustomerDisplay, FailuresAndWhatTheyReturn) {
    {
        FakeShell shell;
        shell.add("main");
        // The shell's text is kept behind the command's prefix, unlike the show and full-screen
        // errors below, which come back bare.
        shell.create_error = "label taken";
        EXPECT_EQ(open_customer_display_window(shell).error(),
                  "Failed to create customer display window: label taken");
    }
    {  // a failed move only costs placement; a failed show ends the command with its own text
        FakeShell shell;
        shell.add("main");
        shell.screen->monitors = test::monitors(2);
        auto existing = shell.add("customer-display");
        existing->failing = {{"position", "cannot move"}, {"show", "cannot show"}};
        EXPECT_EQ(open_customer_display_window(shell).error(), "cannot show");
        // Empty because both tried steps were refused and the command stopped at show, before
        // focus and full-screen.
        EXPECT_THAT(existing->ops, IsEmpty());
    }
    {  // placement of a new window never fails the command; full-screen does
        FakeShell shell;
        shell.add("main");
        shell.screen->monitors = test::monitors(2);
        // The window does not exist until the command creates it, so its failures are planned on
        // the shell.
        shell.new_window_failing = {{"position", "x"}, {"size", "y"}};
        ASSERT_EQ(open_customer_display_window(shell), Json(nullptr));
        EXPECT_THAT(shell.fake("customer-display")->ops, ElementsAre("fullscreen on"));

        FakeShell other;
        other.add("main");
        // No monitors are set here, so full-screen is the first step tried on the new window.
        other.new_window_failing = {{"fullscreen", "no full-screen"}};
        EXPECT_EQ(open_customer_display_window(other).error(), "no full-screen");
    }
}

// Unlike the large display, the mini window keeps its configured size and stays windowed: it is
// moved to a second monitor if there is one, then focused.
TEST(CustomerMini, OpensOnceBesideTheMainWindow) {
    struct Case {
        int monitors;
        std::vector<std::string> ops;
    };
    // With three monitors the window still goes to x = 1920, the second entry, not to the third at
    // 3840.
    const Case cases[] = {
        {0, {"focus"}},
        {1, {"focus"}},
        {2, {"position 1920,0", "focus"}},
        {3, {"position 1920,0", "focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitors);
        FakeShell shell;
        shell.add("main");
        shell.screen->monitors = test::monitors(c.monitors);
        ASSERT_EQ(open_customer_mini_display_window(shell), Json(nullptr));
        auto window = shell.fake("customer-mini");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->ops, c.ops);
        EXPECT_FALSE(window->fullscreen);
        EXPECT_EQ(window->config.url, "index.html?mode=customer&view=sale");
        EXPECT_EQ(window->config.title, "Customer Screen — drag to second monitor");
        EXPECT_EQ(window->config.width, 1024);
        EXPECT_EQ(window->config.height, 600);
        EXPECT_EQ(window->config.min_width, 480);
        EXPECT_EQ(window->config.min_height, 320);
        EXPECT_TRUE(window->config.decorations);
        EXPECT_FALSE(window->config.always_on_top);

        window->ops.clear();
        ASSERT_EQ(open_customer_mini_display_window(shell), Json(nullptr));
        EXPECT_EQ(shell.created, 1);
        // No position step the second time, so a window the user has dragged elsewhere stays
        // there.
        EXPECT_THAT(window->ops, ElementsAre("show", "focus"));
    }
}

TEST(CustomerMini, Failures) {
    FakeShell shell;
    shell.add("main");
    shell.create_error = "out of windows";
    EXPECT_EQ(open_customer_mini_display_window(shell).error(),
              "Failed to create mini customer display: out of windows");

    // The failed call left no window behind, so with the error cleared the next call takes the
    // creation path again.
    shell.create_error.reset();
    shell.screen->monitors = fail("no display");
    ASSERT_EQ(open_customer_mini_display_window(shell), Json(nullptr));  // placement skipped
    auto window = shell.fake("customer-mini");
    // The window now exists, so this call goes through show and then focus, whose error is
    // returned without a prefix.
    window->failing = {{"focus", "focus refused"}};
    EXPECT_EQ(open_customer_mini_display_window(shell).error(), "focus refused");
}

TEST(SecondaryMonitor, MovesOnlyWhenThereIsASecondMonitor) {
    FakeShell shell;
    auto main = shell.add("main");

    shell.screen->monitors = test::monitors(1);
    // Having no second monitor is an answer, false, and not an error; the window is left
    // untouched.
    EXPECT_EQ(move_window_to_secondary_monitor(shell, "main"), Json(false));
    EXPECT_THAT(main->ops, IsEmpty());

    shell.screen->monitors = three_monitors();
    EXPECT_EQ(move_window_to_secondary_monitor(shell, "main"), Json(true));
    EXPECT_THAT(main->ops, ElementsAre("position 1280,0", "size 1024x768", "fullscreen on"));

    // The steps run as position, size, full-screen. When size is refused, the move already made is
    // not undone and full-screen is not tried.
    main->ops.clear();
    main->failing = {{"size", "size refused"}};
    EXPECT_EQ(move_window_to_secondary_monitor(shell, "main").error(), "size refused");
    EXPECT_THAT(main->ops, ElementsAre("position 1280,0"));

    // The size failure is still planned, yet the monitor error is returned: the list is read
    // before the window is touched. Here a failed list ends the command, while the customer
    // windows carry on without placement.
    shell.screen->monitors = fail("monitors unavailable");
    EXPECT_EQ(move_window_to_secondary_monitor(shell, "main").error(), "monitors unavailable");
}

// Starting from both states shows that toggling reads the window's current state instead of
// assuming windowed.
TEST(Fullscreen, ToggleTwiceRestoresTheState) {
    for (bool initially : {false, true}) {
        FakeShell shell;
        auto main = shell.add("main");
        main->fullscreen = initially;
        ASSERT_TRUE(toggle_fullscreen(shell, "main"));
        EXPECT_EQ(main->fullscreen, !initially);
        ASSERT_TRUE(toggle_fullscreen(shell, "main"));
        EXPECT_EQ(main->fullscreen, initially);
    }
}

// Toggling has two steps that can fail, the query and the change, and each has its own prefix, so
// it appears twice in the table.
TEST(Fullscreen, ErrorsCarryTheirPrefixes) {
    struct Case {
        const char* failing;
        // The commands in this table share one signature, shell and caller's label, which lets a
        // plain function pointer hold them.
        Result<Json> (*command)(WindowShell&, const std::string&);
        const char* text;
    };
    const Case cases[] = {
        {"is_fullscreen", toggle_fullscreen, "Failed to check fullscreen: boom"},
        {"fullscreen", toggle_fullscreen, "Failed to toggle fullscreen: boom"},
        {"fullscreen", enter_fullscreen, "Failed to enter fullscreen: boom"},
        {"fullscreen", exit_fullscreen, "Failed to exit fullscreen: boom"},
        {"close", close_window, "Failed to close window: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeShell shell;
        // The pointer from add() is temporary, but the shell's list keeps the window alive for the
        // command.
        shell.add("main")->failing = {{c.failing, "boom"}};
        EXPECT_EQ(c.command(shell, "main").error(), c.text);
    }
}

TEST(CallingWindow, CommandsActOnTheCaller) {
    FakeShell shell;
    auto main = shell.add("main");
    auto mini = shell.add("customer-mini");
    ASSERT_EQ(enter_fullscreen(shell, "customer-mini"), Json(nullptr));
    EXPECT_TRUE(mini->fullscreen);
    EXPECT_FALSE(main->fullscreen);
    ASSERT_EQ(exit_fullscreen(shell, "customer-mini"), Json(nullptr));
    EXPECT_FALSE(mini->fullscreen);

    // Closing "main" leaves the other window open.
    ASSERT_EQ(close_window(shell, "main"), Json(nullptr));
    ASSERT_EQ(shell.open.size(), 1u);
    EXPECT_EQ(shell.open[0]->label(), "customer-mini");

    // A label whose window is gone and an empty label give different errors: the first was not
    // found, the second means no window called.
    EXPECT_THAT(close_window(shell, "main").error(), ::testing::HasSubstr("not found"));
    EXPECT_THAT(toggle_fullscreen(shell, "").error(), ::testing::HasSubstr("came from no window"));
}

TEST(Monitors, ListMarksOnlyTheFirstAsPrimary) {
    FakeShell shell;
    shell.add("main");
    auto list = shell.screen->monitors = test::monitors(2);
    (*shell.screen->monitors)[1].name.reset();
    // Compares the whole text, so field order counts. A monitor without a name is sent as null,
    // not left out, and its x and y are not sent.
    EXPECT_EQ(dump_json(*list_monitors(shell)),
              R"([{"index":0,"name":"DP-1","width":1920,"height":1080,"primary":true},)"
              R"({"index":1,"name":null,"width":1920,"height":1080,"primary":false}])");
}

TEST(Monitors, AskedThroughAnyWindowOnceMainIsGone) {
    FakeShell shell;
    shell.screen->monitors = test::monitors(2);
    // Two monitors are set, but they are asked for through a window, and none is open yet.
    EXPECT_EQ(list_monitors(shell).error(), "No main window");

    shell.add("customer-display");
    ASSERT_TRUE(list_monitors(shell));
    EXPECT_EQ(list_monitors(shell)->size(), 2u);

    // The monitor error passes through with no prefix added.
    shell.screen->monitors = fail("the display server went away");
    EXPECT_EQ(list_monitors(shell).error(), "the display server went away");
}

}  // namespace
}  // namespace qrn
