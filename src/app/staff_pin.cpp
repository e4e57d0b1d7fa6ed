/*
 * Guards access with one PIN, kept as a hash in a file, and slows down repeated wrong tries. The
 * public calls lock the mutex and then use private helpers that count on it being held. The hash
 * is read from the file on each call, while the count of wrong tries and the time of the next one
 * live in the object. Changing a kept PIN runs the same check as entering it, so wrong guesses
 * there count too.
 */
#include "app/staff_pin.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "common/private_file.hpp"

namespace qrn {

namespace {

constexpr std::size_t kMaxFileBytes = 4096;
// Longer than any PIN: compared without being hashed, and counted as a wrong try.
constexpr std::size_t kMaxPinBytes = 64;
constexpr std::chrono::seconds kFirstWait{30};
constexpr std::chrono::seconds kLongestWait{15 * 60};

// The upper bound must stay within kMaxPinBytes, or a PIN accepted here could never be verified
// later.
bool valid_new_pin(std::string_view pin) {
    return pin.size() >= 4 && pin.size() <= 12 &&
           std::ranges::all_of(pin, [](char c) { return c >= '0' && c <= '9'; });
}

void ensure_sodium() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
    // makes it run once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

StaffPin::StaffPin(std::filesystem::path file, Clock clock, Cost cost)
    : file_(std::move(file)), clock_(std::move(clock)), cost_(cost) {
    ensure_sodium();
}

// Rounded up, so 200 ms left reads as 1 s and not as 0 while tries are still refused.
std::chrono::seconds StaffPin::wait_left() const {
    auto left = next_try_ - clock_();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(left);
}

// An empty optional means no PIN is kept; a damaged file is an error. Were the two merged, damage
// would let change() set a new PIN without the current one.
Result<std::optional<std::string>> StaffPin::kept_hash() const {
    auto text = QRN_TRY(read_private_file(file_, kMaxFileBytes));
    if (!text) return std::optional<std::string>{};
    auto json = parse_json(*text);
    if (!json || !json->is_object() || !json->contains("hash") || !(*json)["hash"].is_string())
        return fail(file_.string() + " is damaged");
    return std::optional<std::string>((*json)["hash"].get<std::string>());
}

Json StaffPin::status() {
    std::lock_guard lock(mutex_);
    auto hash = kept_hash();
    Json out = Json::object();
    out["set"] = !hash || hash->has_value();  // a damaged file still guards the screens
    out["waitSeconds"] = wait_left().count();
    return out;
}

Result<void> StaffPin::check(std::string_view pin) {
    std::lock_guard lock(mutex_);
    return check_locked(pin);
}

// Needs mutex_ held. The mutex is not recursive, so change() calls this and not check(). During a
// wait even the right PIN is refused, and the try is not counted.
Result<void> StaffPin::check_locked(std::string_view pin) {
    if (auto left = wait_left(); left.count() > 0)
        return fail("Too many wrong PINs: try again in " + seconds_text(left));
    auto hash = QRN_TRY(kept_hash());
    if (!hash) return fail("No manager PIN is set yet");
    std::string kept = std::move(*hash);
    kept.push_back('\0');
    if (pin.size() <= kMaxPinBytes &&
        crypto_pwhash_str_verify(kept.c_str(), pin.data(), pin.size()) == 0) {
        // next_try_ needs no reset: it has already passed, or the test at the top would have
        // returned.
        wrong_in_a_row_ = 0;
        return {};
    }
    ++wrong_in_a_row_;
    if (wrong_in_a_row_ < kFreeTries) return fail("Wrong PIN");
    // The fifth wrong try gives 30 s * 1, the sixth 60 s, the ninth 480 s; the tenth gives 30 s *
    // 32 = 960 s, cut to 900 s. Capping the shift at 5 keeps a long run from overflowing.
    auto wait =
        std::min(kLongestWait, kFirstWait * (1 << std::min(wrong_in_a_row_ - kFreeTries, 5)));
    next_try_ = clock_() + wait;
    return fail("Wrong PIN: the next try waits " + seconds_text(wait));
}

Result<void> StaffPin::change(std::string_view pin, std::optional<std::string_view> current) {
    std::lock_guard lock(mutex_);
    // Tested first, so a malformed new PIN does not cost a try at the current one.
    if (!valid_new_pin(pin)) return fail("The PIN must be 4 to 12 digits");
    if (QRN_TRY(kept_hash())) {
        if (!current) return fail("Enter the current PIN to change it");
        QRN_TRY(check_locked(*current));
    }
    const bool least = cost_ == Cost::Least;
    // Receives a NUL-terminated text that holds the salt and cost limits along with the hash, so
    // check_locked verifies it without knowing cost_.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            hash, pin.data(), pin.size(),
            least ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            least ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("The PIN could not be kept: out of memory");
    Json json = Json::object();
    json["hash"] = std::string(hash);
    if (auto written = write_private_file(file_, dump_json(json)); !written)
        return fail("The PIN could not be kept: " + written.error());
    return {};
}

}  // namespace qrn
