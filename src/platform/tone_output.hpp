#pragma once

// The two sounds the page asks for: a short notification and one cycle of the kitchen alarm. The
// Windows road sounds them with the console beep through PowerShell; the Linux road synthesises
// the same tones and plays them on the default ALSA device.

#include <array>
#include <functional>

#include "common/result.hpp"

namespace qrn::platform {

struct Tone {
    unsigned hz;  // 0: silence
    unsigned ms;
};

inline constexpr std::array<Tone, 1> kNotificationTones = {{{800, 200}}};
inline constexpr std::array<Tone, 5> kAlarmCycleTones = {
    {{1100, 400}, {0, 120}, {900, 400}, {0, 120}, {1100, 500}}};

class ToneOutput {
  public:
    virtual ~ToneOutput() = default;
    // Each blocks until its sound has played; the error is the system's reason. An alarm cycle
    // asks `keep_going` as it plays and falls silent soon after it answers false (a road that
    // cannot cut a sound short plays the cycle to its end).
    virtual Result<void> notification() = 0;
    virtual Result<void> alarm_cycle(const std::function<bool()>& keep_going) = 0;
};

}  // namespace qrn::platform
