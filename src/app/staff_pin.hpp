#pragma once

// The restaurant's manager PIN as this host keeps it: an Argon2id hash with its own salt, never
// the PIN itself, in an owner-only file. Staff choose it the first time a station asks for it;
// changing it takes the current one. Wrong tries slow down: from the fifth wrong try in a row,
// each one makes the next try wait, twice as long each time (30 s, 1 min, ... at most 15 min).

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn {

class StaffPin {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How much work one hash takes: libsodium's interactive limits in use; the least it allows in
    // tests that hash many times.
    enum class Cost { Interactive, Least };

    explicit StaffPin(std::filesystem::path file, Clock clock = &std::chrono::steady_clock::now,
                      Cost cost = Cost::Interactive);

    // {"set": whether a PIN is kept, "waitSeconds": before the next try is heard}
    Json status();
    // Nothing when `pin` is the PIN; otherwise why not, the try counted.
    Result<void> check(std::string_view pin);
    // Keeps a new PIN (4 to 12 digits). Once one is kept, `current` must be it.
    Result<void> change(std::string_view pin, std::optional<std::string_view> current);

    static constexpr int kFreeTries = 5;

  private:
    std::chrono::seconds wait_left() const;
    Result<std::optional<std::string>> kept_hash() const;
    Result<void> check_locked(std::string_view pin);

    std::filesystem::path file_;
    Clock clock_;
    Cost cost_;
    std::mutex mutex_;  // held through a whole check, so guesses queue behind each other
    int wrong_in_a_row_ = 0;
    std::chrono::steady_clock::time_point next_try_{};
};

}  // namespace qrn
