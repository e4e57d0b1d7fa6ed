#pragma once

// The Linux road's sounds: the tones synthesised here (sine waves with 5 ms fades, so no tone
// clicks) and played on an ALSA device, "default" unless told otherwise.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/tone_output.hpp"

namespace qrn::platform::linux_road {

inline constexpr unsigned kToneRate = 48'000;

// Mono signed 16-bit samples at kToneRate.
std::vector<std::int16_t> synthesise(std::span<const Tone> tones);

class AlsaTones final : public ToneOutput {
  public:
    explicit AlsaTones(std::string device = "default") : device_(std::move(device)) {}
    Result<void> notification() override;
    Result<void> alarm_cycle(const std::function<bool()>& keep_going) override;

  private:
    std::string device_;
};

}  // namespace qrn::platform::linux_road
