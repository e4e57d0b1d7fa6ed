/*
 * Plays each sound by handing a fixed beep script to the hidden PowerShell runner, and turns an
 * exit code other than 0 into an error.
 */
#include "platform/windows/tones.hpp"

#include <string>

#include "powershell/powershell.hpp"

namespace qrn::platform::windows {

namespace {

Result<void> beep(std::string_view script) {
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return fail("PowerShell exit code " + std::to_string(run.exit_code));
    return {};
}

}  // namespace

Result<void> ConsoleBeep::notification() { return beep(kNotificationScript); }

Result<void> ConsoleBeep::alarm_cycle(const std::function<bool()>& keep_going) {
    // Asked once, before the script starts; an empty function counts as yes, and a no is success
    // without sound.
    if (keep_going && !keep_going()) return {};
    return beep(kAlarmCycleScript);
}

}  // namespace qrn::platform::windows
