#include "diagnostics/sounds.hpp"

#include <boost/asio/steady_timer.hpp>

#include "common/log.hpp"

namespace qrn {

std::optional<std::uint64_t> KitchenAlarmState::turn_on() {
    auto word = word_.load();
    do {
        if (word & 1) return std::nullopt;
        // Even word (off, start n): n + 1 and the on bit is word + 3.
    } while (!word_.compare_exchange_weak(word, word + 3));
    loops_.fetch_add(1);
    return (word + 3) >> 1;
}

namespace {

// One turn of the loop: check, sound one cycle (blocking a pool thread; a stop cuts it short
// where the road can), then pause on a timer that holds no thread, and come back.
void start_alarm_loop(std::shared_ptr<KitchenAlarmState> alarm,
                      std::shared_ptr<platform::ToneOutput> tones, Runtime& runtime,
                      std::uint64_t number) {
    runtime.post_blocking([alarm = std::move(alarm), tones = std::move(tones), &runtime,
                           number]() mutable {
        if (!alarm->is_current(number)) {
            alarm->loop_ended();
            return;
        }
        // A failing cycle does not stop the alarm.
        (void)tones->alarm_cycle([&alarm, number] { return alarm->is_current(number); });
        auto timer = std::make_shared<boost::asio::steady_timer>(runtime.network(), alarm->pause());
        timer->async_wait([timer, alarm = std::move(alarm), tones = std::move(tones), &runtime,
                           number](const boost::system::error_code& ec) mutable {
            if (ec) {  // the runtime is shutting down
                alarm->loop_ended();
                return;
            }
            start_alarm_loop(std::move(alarm), std::move(tones), runtime, number);
        });
    });
}

}  // namespace

Result<Json> play_notification_sound(platform::ToneOutput& tones) {
    if (auto played = tones.notification(); !played) {
        log_stderr("[sound] notification: " + played.error());
        return fail("Failed to play sound");
    }
    return Json(nullptr);
}

Result<Json> start_kitchen_alarm(const std::shared_ptr<KitchenAlarmState>& alarm,
                                 std::shared_ptr<platform::ToneOutput> tones, Runtime& runtime) {
    if (auto number = alarm->turn_on()) start_alarm_loop(alarm, std::move(tones), runtime, *number);
    return Json(nullptr);
}

Result<Json> stop_kitchen_alarm(KitchenAlarmState& alarm) {
    alarm.turn_off();
    return Json(nullptr);
}

}  // namespace qrn
