#include "diagnostics/sounds.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/windows/tones.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace std::chrono_literals;

namespace {

// Compared for equality with the recorded scripts, so a change of one pitch, pause or space makes
// the cycle count stay at zero.
const char* kCycle =
    "[console]::beep(1100, 400); Start-Sleep -Milliseconds 120; [console]::beep(900, 400); "
    "Start-Sleep -Milliseconds 120; [console]::beep(1100, 500)";

// Polls every 5 ms for up to 20 seconds. The extra check after the loop catches a condition that
// became true during the last sleep.
bool wait_until(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
        if (condition()) return true;
    return condition();
}

std::size_t cycles(const PowerShellStandIn& ps) {
    std::size_t n = 0;
    for (const auto& call : ps.invocations()) n += call.script == kCycle ? 1 : 0;
    return n;
}

// A runtime and an alarm with a short pause, so that loops turn quickly, on the Windows road.
struct AlarmBench {
    Runtime runtime{1, 4};
    std::shared_ptr<KitchenAlarmState> alarm = std::make_shared<KitchenAlarmState>(20ms);
    std::shared_ptr<platform::ToneOutput> beep = std::make_shared<platform::windows::ConsoleBeep>();

    // A failed ASSERT in a helper returns from the helper only; the test that called it goes on.
    void start() { ASSERT_EQ(start_kitchen_alarm(alarm, beep, runtime), Json(nullptr)); }
    void stop() { ASSERT_EQ(stop_kitchen_alarm(*alarm), Json(nullptr)); }
    // Runs also when an ASSERT ends a test early, so no loop is left sounding when the next test
    // begins.
    ~AlarmBench() {
        alarm->turn_off();
        wait_until([&] { return alarm->running_loops() == 0; });
    }
};

}  // namespace

TEST(Sounds, NotificationSucceedsOnlyWhenPowerShellDoes) {
    struct Case {
        PowerShellStandIn::Present present;
        int exit_code;
        Result<Json> expected;
    };
    const Case cases[] = {
        {PowerShellStandIn::Present::Both, 0, Json(nullptr)},
        {PowerShellStandIn::Present::Both, 1, fail("Failed to play sound")},
        {PowerShellStandIn::Present::Neither, 0, fail("Failed to play sound")},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps(c.present);
        // The exit code alone decides: this output comes with both the success and the failure of
        // the first two cases.
        ps.answer("beep", "ignored output", c.exit_code);
        platform::windows::ConsoleBeep beep;
        EXPECT_EQ(play_notification_sound(beep), c.expected);
        if (c.present == PowerShellStandIn::Present::Both) {
            auto calls = ps.invocations();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].script, "[console]::beep(800, 200)");
        }
    }
}

TEST(KitchenAlarm, StartedTwiceRunsOneLoopUntilStopped) {
    PowerShellStandIn ps;
    AlarmBench bench;
    bench.start();
    bench.start();
    EXPECT_TRUE(bench.alarm->is_on());
    EXPECT_EQ(bench.alarm->running_loops(), 1);
    ASSERT_TRUE(wait_until([&] { return cycles(ps) >= 3; }));
    EXPECT_EQ(bench.alarm->running_loops(), 1);

    bench.stop();
    // Counted after the stop, so a cycle recorded before this point is not charged to the
    // allowance of one below.
    auto at_stop = cycles(ps);
    ASSERT_TRUE(wait_until([&] { return bench.alarm->running_loops() == 0; }));
    // At most the cycle that was already on its way when the flag went off.
    EXPECT_LE(cycles(ps), at_stop + 1);
    // No other script was sent: the total equals the number of exact cycles.
    EXPECT_EQ(ps.invocations().size(), cycles(ps));
}

TEST(KitchenAlarm, StopWhileOffChangesNothing) {
    PowerShellStandIn ps;
    AlarmBench bench;
    bench.stop();
    bench.stop();
    EXPECT_FALSE(bench.alarm->is_on());
    EXPECT_EQ(bench.alarm->running_loops(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ps.invocations().empty());
    // And the alarm still starts afterwards.
    bench.start();
    EXPECT_TRUE(wait_until([&] { return cycles(ps) >= 1; }));
}

// A start right after a stop, before the old loop has looked at the flag again, hands over to
// one new loop instead of leaving two sounding.
TEST(KitchenAlarm, StopThenStartLeavesOneLoop) {
    // The restarts are tried both straight after the start and once a cycle has been recorded.
    for (bool wait_for_first_cycle : {false, true}) {
        PowerShellStandIn ps;
        AlarmBench bench;
        bench.start();
        if (wait_for_first_cycle) {
            ASSERT_TRUE(wait_until([&] { return cycles(ps) >= 1; }));
        }
        for (int i = 0; i < 5; ++i) {
            bench.stop();
            bench.start();
        }
        EXPECT_TRUE(bench.alarm->is_on());
        // Loops from earlier rounds may still be finishing, so the count is awaited instead of
        // checked at once.
        EXPECT_TRUE(wait_until([&] { return bench.alarm->running_loops() == 1; }))
            << bench.alarm->running_loops() << " loops";
        auto before = cycles(ps);
        // Two further cycles show that the loop left over still sounds and is not merely counted.
        EXPECT_TRUE(wait_until([&] { return cycles(ps) >= before + 2; }));
        EXPECT_EQ(bench.alarm->running_loops(), 1);

        bench.stop();
        EXPECT_TRUE(wait_until([&] { return bench.alarm->running_loops() == 0; }));
    }
}

TEST(KitchenAlarm, KeepsGoingSilentlyWithoutPowerShell) {
    PowerShellStandIn ps(PowerShellStandIn::Present::Neither);
    AlarmBench bench;
    testing::internal::CaptureStderr();
    bench.start();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bench.alarm->running_loops(), 1);
    bench.stop();
    // The result is kept and checked only after the capture of stderr has ended.
    bool ended = wait_until([&] { return bench.alarm->running_loops() == 0; });
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    std::size_t failures = 0;
    for (auto at = err.find("[ERROR] PowerShell command failed: "); at != std::string::npos;
         at = err.find("[ERROR] PowerShell command failed: ", at + 1))
        ++failures;
    // Two failures or more prove that the loop went on after the first one.
    EXPECT_GE(failures, 2u) << err;
}
