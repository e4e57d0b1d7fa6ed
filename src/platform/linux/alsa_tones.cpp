#include "platform/linux/alsa_tones.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

namespace qrn::platform::linux_road {

namespace {

constexpr double kAmplitude = 0.4 * 32767;
constexpr unsigned kFadeMs = 5;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

std::string alsa_error(const char* what, long code) {
    return std::string(what) + ": " + snd_strerror(static_cast<int>(code));
}

// Plays the samples and waits until the device has played them. The device is driven without
// blocking calls, so one that stops taking samples costs at most the sound's length and two
// seconds more. `keep_going` (when given) is asked between writes and while the device drains:
// once it answers false the device drops what it still holds, so the sound stops within about
// the device's buffer (100 ms) and one wait.
Result<void> play(const std::string& device, std::span<const std::int16_t> samples,
                  const std::function<bool()>& keep_going = {}) {
    snd_pcm_t* raw = nullptr;
    if (int rc = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        rc < 0)
        return fail(alsa_error(("no sound device \"" + device + "\"").c_str(), rc));
    Pcm pcm(raw);
    if (int rc = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                    kToneRate, 1, 100'000);
        rc < 0)
        return fail(alsa_error("the sound device refused mono 16-bit sound", rc));

    const auto length = std::chrono::milliseconds(samples.size() * 1000 / kToneRate);
    const auto deadline = std::chrono::steady_clock::now() + length + std::chrono::seconds(2);
    auto late = [&] { return std::chrono::steady_clock::now() >= deadline; };
    auto stopped = [&] {
        if (!keep_going || keep_going()) return false;
        snd_pcm_drop(pcm.get());
        return true;
    };
    // Written a slice at a time, so the question is asked often while the device's buffer fills.
    constexpr std::size_t kSlice = kToneRate / 50;
    std::size_t done = 0;
    while (done < samples.size()) {
        if (stopped()) return {};
        snd_pcm_sframes_t n =
            snd_pcm_writei(pcm.get(), samples.data() + done, std::min(kSlice, samples.size() - done));
        if (n == -EAGAIN) {
            if (late()) return fail("the sound device takes no more samples");
            snd_pcm_wait(pcm.get(), 100);
            continue;
        }
        if (n < 0) {
            // An underrun or a suspended device: prepared again, the rest is played.
            if (int rc = snd_pcm_recover(pcm.get(), static_cast<int>(n), 1); rc < 0)
                return fail(alsa_error("playing the sound failed", rc));
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // A non-blocking drain returns at once and leaves the device draining.
    snd_pcm_drain(pcm.get());
    while (snd_pcm_state(pcm.get()) == SND_PCM_STATE_DRAINING) {
        if (stopped()) return {};
        if (late()) return fail("the sound device did not finish playing");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

std::vector<std::int16_t> synthesise(std::span<const Tone> tones) {
    std::vector<std::int16_t> out;
    for (const auto& tone : tones) {
        const std::size_t n = std::size_t{kToneRate} * tone.ms / 1000;
        const std::size_t fade = std::min(n / 2, std::size_t{kToneRate} * kFadeMs / 1000);
        for (std::size_t i = 0; i < n; ++i) {
            if (tone.hz == 0) {
                out.push_back(0);
                continue;
            }
            double gain = 1.0;
            const std::size_t edge = std::min(i, n - 1 - i);
            if (edge < fade)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) /
                                            static_cast<double>(fade));
            const double phase = 2.0 * std::numbers::pi * tone.hz * static_cast<double>(i) /
                                 static_cast<double>(kToneRate);
            out.push_back(
                static_cast<std::int16_t>(std::lround(kAmplitude * gain * std::sin(phase))));
        }
    }
    return out;
}

Result<void> AlsaTones::notification() { return play(device_, synthesise(kNotificationTones)); }

Result<void> AlsaTones::alarm_cycle(const std::function<bool()>& keep_going) {
    return play(device_, synthesise(kAlarmCycleTones), keep_going);
}

}  // namespace qrn::platform::linux_road
