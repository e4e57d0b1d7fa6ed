#include "common/time.hpp"

#include <cstdio>
#include <ctime>

namespace qrn {

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto ns = ns_total % 1'000'000'000;
    if (ns < 0) {
        ns += 1'000'000'000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char base[64];
    std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = base;
    char frac[16];
    if (ns == 0) {
    } else if (ns % 1'000'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ns / 1'000'000));
        out += frac;
    } else if (ns % 1'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(ns / 1'000));
        out += frac;
    } else {
        std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
        out += frac;
    }
    return out + "+00:00";
}

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace qrn
