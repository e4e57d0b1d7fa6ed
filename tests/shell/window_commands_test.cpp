// The window commands as the page reaches them: by name through the command table, with the
// calling window's label carried by the bridge.

#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "fake_shell.hpp"

namespace qrn {
namespace {

// The dispatcher is constructed before SetUp registers the shell, so commands must look the shell
// up when they are called.
class WindowCommandTable : public ::testing::Test {
  protected:
    void SetUp() override {
        shell = std::make_shared<test::FakeShell>();
        shell->screen->monitors = test::monitors(2);
        // Registered under the interface type, the one the commands ask for, not as FakeShell.
        states.manage<WindowShell>(shell);
    }
    Result<Json> call(std::string_view name, std::string label) {
        return dispatcher.call_inline(name, Json::object(), std::move(label));
    }

    // Declaration order matters: the dispatcher is built from runtime and states, and reverse
    // destruction removes it before them.
    Runtime runtime{1, 1};
    StateRegistry states;
    std::shared_ptr<test::FakeShell> shell;
    Dispatcher dispatcher{command_table(), states, runtime};
};

TEST_F(WindowCommandTable, CommandsReachTheCallingWindow) {
    auto main = shell->add("main");
    auto mini = shell->add("customer-mini");

    // Two windows are open, so full-screen on the mini one alone proves that the label picked the
    // target.
    EXPECT_EQ(call("move_window_to_secondary_monitor", "customer-mini"), Json(true));
    EXPECT_TRUE(mini->fullscreen);
    EXPECT_FALSE(main->fullscreen);
    EXPECT_EQ(call("toggle_fullscreen", "main"), Json(nullptr));
    EXPECT_TRUE(main->fullscreen);
    EXPECT_EQ(call("exit_fullscreen", "main"), Json(nullptr));
    EXPECT_EQ(call("enter_fullscreen", "customer-mini"), Json(nullptr));
    // Leaves main alone; the two displays opened next bring the count from 1 to 3.
    EXPECT_EQ(call("close_window", "customer-mini"), Json(nullptr));
    EXPECT_EQ(shell->open.size(), 1u);

    EXPECT_EQ(call("open_customer_display_window", "main"), Json(nullptr));
    EXPECT_EQ(call("open_customer_mini_display_window", "main"), Json(nullptr));
    EXPECT_EQ(shell->open.size(), 3u);
    EXPECT_EQ((*call("list_monitors", "main"))[1]["primary"], false);
}

// An empty label means no calling window. Main is open, so the error cannot come from a lack of
// windows.
TEST_F(WindowCommandTable, CallsFromNoWindow) {
    shell->add("main");
    // The five commands that act on their caller need one; the application-wide ones do not.
    for (auto name : {"close_window", "toggle_fullscreen", "enter_fullscreen", "exit_fullscreen",
                      "move_window_to_secondary_monitor"}) {
        SCOPED_TRACE(name);
        auto result = call(name, "");
        ASSERT_FALSE(result);
        EXPECT_EQ(
            result.error(),
            "this command acts on the window that called it, and this call came from no window");
    }
    // Needs no caller, since it finds a window to ask by itself.
    EXPECT_TRUE(call("list_monitors", ""));
}

// With no windows at all, listing has none to ask, and the creation error arrives behind the
// command's own prefix.
TEST(HeadlessWindowCommands, AnswerWithoutWindows) {
    Runtime runtime{1, 1};
    StateRegistry states;
    states.manage<WindowShell>(std::make_shared<HeadlessShell>());
    Dispatcher dispatcher{command_table(), states, runtime};
    EXPECT_EQ(dispatcher.call_inline("list_monitors", Json::object()).error(), "No main window");
    EXPECT_EQ(dispatcher.call_inline("open_customer_mini_display_window", Json::object()).error(),
              "Failed to create mini customer display: no windows in headless mode");
}

}  // namespace
}  // namespace qrn
