#pragma once

// The Windows road's sounds: the console beep, called from PowerShell.

#include <string_view>

#include "platform/tone_output.hpp"

namespace qrn::platform::windows {

inline constexpr std::string_view kNotificationScript = "[console]::beep(800, 200)";
inline constexpr std::string_view kAlarmCycleScript =
    "[console]::beep(1100, 400); Start-Sleep -Milliseconds 120; [console]::beep(900, 400); "
    "Start-Sleep -Milliseconds 120; [console]::beep(1100, 500)";

class ConsoleBeep final : public ToneOutput {
  public:
    Result<void> notification() override;
    // One PowerShell run: the cycle plays to its end.
    Result<void> alarm_cycle(const std::function<bool()>& keep_going) override;
};

}  // namespace qrn::platform::windows
