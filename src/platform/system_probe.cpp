/*
 * Cuts out the text between "time=" and the next "ms" in ping's output and parses it as a number.
 */
#include "platform/system_probe.hpp"

#include <charconv>

#include "common/text.hpp"

namespace qrn::platform {

std::optional<double> ping_time_ms(std::string_view output) {
    auto start = output.find("time=");
    if (start == std::string_view::npos) return std::nullopt;
    auto rest = output.substr(start + 5);
    auto end = rest.find("ms");
    if (end == std::string_view::npos) return std::nullopt;
    auto number = trim(rest.substr(0, end));
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Leftover characters fail the parse: "12x" reads 12 but stops before the end, so the answer
    // is none.
    if (ec != std::errc() || ptr != number.data() + number.size() || number.empty())
        return std::nullopt;
    return value;
}

}  // namespace qrn::platform
