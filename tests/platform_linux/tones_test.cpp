// The Linux road's sounds, captured: ALSA's default device is, for the test, a file plugin in
// front of the null device, so every sample the host plays lands in a file the test reads back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "diagnostics/sounds.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 48'000;

// ALSA configured by the test: the default device converts whatever it is given to 48 kHz mono
// 16-bit and writes it to a file, a new one for each time the device is opened (capture.raw,
// capture.raw.0001, ...), so each sound played is one recording.
struct CapturedSound {
    TempDir dir;
    std::filesystem::path capture = dir.path() / "capture.raw";
    std::optional<ScopedEnv> config;

    CapturedSound() {
        write_file(dir.path() / "asound.conf", R"(pcm.!default {
    type plug
    slave { pcm "capture" format S16_LE rate 48000 channels 1 }
}
pcm.capture {
    type file
    slave.pcm "null"
    file ")" + capture.string() + R"("
    format "raw"
    truncate false
}
pcm.null { type null }
)");
        config.emplace("ALSA_CONFIG_PATH", (dir.path() / "asound.conf").string());
    }

    std::vector<std::vector<std::int16_t>> recordings() const {
        std::vector<std::vector<std::int16_t>> out;
        for (int n = 0;; ++n) {
            char suffix[16] = "";
            if (n > 0) std::snprintf(suffix, sizeof suffix, ".%04d", n);
            auto path = capture.string() + suffix;
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) return out;
            auto bytes = read_file(path);
            out.emplace_back(bytes.size() / 2);
            std::memcpy(out.back().data(), bytes.data(), out.back().size() * 2);
        }
    }
};

// A stretch of the capture: a tone (its frequency from the zero crossings) or a silence.
struct Stretch {
    bool tone;
    double hz;
    double ms;
};

std::vector<Stretch> stretches(std::span<const std::int16_t> s) {
    constexpr int kLoud = 500;
    // A tone dips under the threshold only at its zero crossings: a quieter run shorter than a
    // millisecond is still the tone.
    constexpr std::size_t kGap = 48;
    std::vector<Stretch> out;
    double lead_in = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        if (std::abs(s[i]) <= kLoud) {
            while (i < s.size() && std::abs(s[i]) <= kLoud) ++i;
            const double ms = (i - start) * 1000.0 / kRate;
            if (i - start >= kGap)
                out.push_back({false, 0, ms});
            else if (!out.empty())
                out.back().ms += ms;  // the quiet end of a fade
            else
                lead_in = ms;  // the quiet start of the first fade
            continue;
        }
        std::size_t quiet = 0;
        while (i < s.size() && quiet < kGap) quiet = std::abs(s[i++]) <= kLoud ? quiet + 1 : 0;
        const std::size_t end = i - quiet;
        std::size_t first = 0, last = 0, rising = 0;
        for (std::size_t k = start + 1; k < end; ++k)
            if (s[k - 1] < 0 && s[k] >= 0) {
                if (rising++ == 0) first = k;
                last = k;
            }
        const double hz = rising > 1 ? (rising - 1) * kRate / static_cast<double>(last - first) : 0;
        if (!out.empty() && out.back().tone)
            out.push_back({false, 0, 0});  // two tones back to back: an empty silence between
        out.push_back({true, hz, (end - start) * 1000.0 / kRate + std::exchange(lead_in, 0)});
        i = end;
    }
    return out;
}

// The stretches match the tones: frequencies within 2 %, durations within 3 ms (a silence loses
// the quiet ends of the fades around it to the tones).
void expect_tones(std::span<const std::int16_t> captured, std::span<const platform::Tone> tones) {
    auto found = stretches(captured);
    ASSERT_EQ(found.size(), tones.size());
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(found[i].tone, tones[i].hz != 0) << i;
        EXPECT_NEAR(found[i].ms, tones[i].ms, 3.0) << i;
        if (tones[i].hz != 0) {
            EXPECT_NEAR(found[i].hz, tones[i].hz, tones[i].hz * 0.02) << i;
        }
    }
}

}  // namespace

TEST(LinuxSounds, NotificationIsEightHundredHertzForTwoHundredMilliseconds) {
    {
        CapturedSound sound;
        platform::linux_road::AlsaTones tones;
        ASSERT_EQ(play_notification_sound(tones), Json(nullptr));
        auto played = sound.recordings();
        ASSERT_EQ(played.size(), 1u);
        expect_tones(played[0], platform::kNotificationTones);
    }
    // No sound device: the Part's failure text.
    TempDir dir;
    write_file(dir.path() / "asound.conf", "pcm.!default { type hw card 31 }\n");
    ScopedEnv config("ALSA_CONFIG_PATH", (dir.path() / "asound.conf").string());
    platform::linux_road::AlsaTones tones;
    EXPECT_EQ(play_notification_sound(tones), fail("Failed to play sound"));
}

// Whole cycles of the alarm's pattern while it sounds; at the stop the cycle sounding falls
// silent where it is and none begins after it.
TEST(LinuxSounds, AlarmCyclesAreItsToneSequenceAndAStopCutsTheOneSounding) {
    CapturedSound sound;
    Runtime runtime{1, 2};
    auto alarm = std::make_shared<KitchenAlarmState>(50ms);
    ASSERT_EQ(
        start_kitchen_alarm(alarm, std::make_shared<platform::linux_road::AlsaTones>(), runtime),
        Json(nullptr));
    for (int i = 0; i < 2000 && sound.recordings().size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(stop_kitchen_alarm(*alarm), Json(nullptr));
    const std::size_t at_stop = sound.recordings().size();
    for (int i = 0; i < 2000 && alarm->running_loops() != 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(alarm->running_loops(), 0);

    auto cycles = sound.recordings();
    ASSERT_GE(cycles.size(), 2u);
    // The cycle sounding at the stop (or one that had passed its check just before) is the last.
    EXPECT_LE(cycles.size(), at_stop + 1);
    const auto whole = platform::linux_road::synthesise(platform::kAlarmCycleTones).size();
    for (std::size_t i = 0; i + 1 < cycles.size(); ++i) expect_tones(cycles[i], platform::kAlarmCycleTones);
    EXPECT_LE(cycles.back().size(), whole);
}

// Asked to stop, a cycle plays no more than what the device already held: a short start of its
// first tone, not the rest of its 1540 ms.
TEST(LinuxSounds, AStoppedCycleFallsSilentAtOnce) {
    CapturedSound sound;
    platform::linux_road::AlsaTones tones;
    int asked = 0;
    ASSERT_TRUE(tones.alarm_cycle([&] { return ++asked < 3; }));
    auto played = sound.recordings();
    ASSERT_EQ(played.size(), 1u);
    const auto whole = platform::linux_road::synthesise(platform::kAlarmCycleTones).size();
    EXPECT_GT(played[0].size(), 0u);
    EXPECT_LT(played[0].size(), whole / 4) << "a quarter of the cycle is 385 ms";
    auto found = stretches(played[0]);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found[0].tone);
    EXPECT_NEAR(found[0].hz, 1100, 22);
}
