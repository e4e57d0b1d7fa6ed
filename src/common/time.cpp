/*
 * Formats a system clock instant as UTC text. The instant is split into whole seconds, which
 * gmtime_r turns into calendar fields, and a nanosecond remainder, which decides how many fraction
 * digits follow.
 */
#include "common/time.hpp"

#include <cstdio>
#include <ctime>
#include <utility>

namespace qrn {

namespace {

// `width` decimal digits of `value`, zero-padded (snprintf's parsing of its format was most of
// the cost of a timestamp, which every stored order takes twice).
void put_digits(std::string& out, long long value, int width) {
    // Filled from the last digit back, so width may not exceed 20, and higher digits that do not
    // fit are dropped.
    char digits[20];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto ns = ns_total % 1'000'000'000;
    // Division truncates toward zero, so instants before 1970 leave a negative remainder: -1 ns
    // gives secs 0 and ns -1, corrected to secs -1 and ns 999999999, which prints as
    // 23:59:59.999999999.
    if (ns < 0) {
        ns += 1'000'000'000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string out;
    out.reserve(38);
    const int year = tm.tm_year + 1900;
    // put_digits would cut a fifth digit and garble a minus sign.
    if (year < 0 || year > 9999) {
        char base[64];
        std::snprintf(base, sizeof base, "%04d", year);
        out += base;
    } else {
        put_digits(out, year, 4);
    }
    for (auto [separator, value] :
         {std::pair{'-', tm.tm_mon + 1}, std::pair{'-', tm.tm_mday}, std::pair{'T', tm.tm_hour},
          std::pair{':', tm.tm_min}, std::pair{':', tm.tm_sec}}) {
        out.push_back(separator);
        put_digits(out, value, 2);
    }
    if (ns != 0) {
        out.push_back('.');
        // 120'000'000 ns prints as .120, and 1'500 ns, not a whole microsecond, as .000001500.
        if (ns % 1'000'000 == 0)
            put_digits(out, ns / 1'000'000, 3);
        else if (ns % 1'000 == 0)
            put_digits(out, ns / 1'000, 6);
        else
            put_digits(out, ns, 9);
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace qrn
