#pragma once

#include <chrono>
#include <string>

namespace qrn {

// RFC 3339 in UTC with the offset "+00:00" and 0, 3, 6 or 9 fraction digits: the fewest that
// show the instant exactly ("2024-05-01T10:00:00+00:00", "...T10:00:00.120+00:00").
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string now_rfc3339();

}  // namespace qrn
