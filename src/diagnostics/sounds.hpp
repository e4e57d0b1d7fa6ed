#pragma once

// The two sounds the page asks for, played by the road's tone output: a short notification and the
// kitchen alarm, a three-tone pattern repeated until the page stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "platform/tone_output.hpp"

namespace qrn {

// The kitchen alarm, shared by the start and stop commands and the running loop. One atomic
// word holds the on flag (bit 0) and the number of the latest start (the other bits): a loop
// goes on only while the alarm is on *and* it is the loop of the latest start, so a start that
// follows a stop before the old loop has looked at the flag never leaves two loops sounding.
class KitchenAlarmState {
  public:
    explicit KitchenAlarmState(std::chrono::milliseconds pause = std::chrono::milliseconds(1200))
        : pause_(pause) {}

    // Turns the alarm on; answers the new start's number (its loop counts as running from
    // now), or none when it was already on.
    std::optional<std::uint64_t> turn_on();
    void turn_off() { word_.fetch_and(~std::uint64_t{1}); }
    bool is_on() const { return (word_.load() & 1) != 0; }
    // Whether the loop of start `number` should sound another cycle.
    bool is_current(std::uint64_t number) const { return word_.load() == (number << 1 | 1); }

    std::chrono::milliseconds pause() const { return pause_; }
    // Loops started and not yet ended.
    int running_loops() const { return loops_.load(); }
    void loop_ended() { loops_.fetch_sub(1); }

  private:
    std::atomic<std::uint64_t> word_{0};
    std::atomic<int> loops_{0};
    const std::chrono::milliseconds pause_;
};

// Null, or "Failed to play sound" when the sound did not play.
Result<Json> play_notification_sound(platform::ToneOutput& tones);

// Starts the alarm loop on the runtime unless it is already on; answers at once.
Result<Json> start_kitchen_alarm(const std::shared_ptr<KitchenAlarmState>& alarm,
                                 std::shared_ptr<platform::ToneOutput> tones, Runtime& runtime);
// The loop stops at once: the cycle that is sounding falls silent (on a road that can cut it)
// and no other begins.
Result<Json> stop_kitchen_alarm(KitchenAlarmState& alarm);

}  // namespace qrn
