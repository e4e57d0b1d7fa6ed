#pragma once

// Golden byte fixtures, written by hand: hex bytes ("1b 40", "1d2100"), quoted UTF-8 text
// ("Order No: 17") with an optional repeat count ("="*40), and "#" comments to the end of a line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::test {

std::vector<std::uint8_t> parse_golden(std::string_view text);
std::vector<std::uint8_t> load_golden(const std::filesystem::path& path);

// Where two byte streams first differ, with the bytes around it, for failure messages.
std::string describe_difference(const std::vector<std::uint8_t>& expected,
                                const std::vector<std::uint8_t>& actual);

std::filesystem::path printing_fixture(const std::string& name);

}  // namespace qrn::test
