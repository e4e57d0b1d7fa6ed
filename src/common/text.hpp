#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrn {

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
inline std::string utf8_lossy(const std::vector<std::uint8_t>& bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view bytes);

// Trims Unicode-agnostic ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string trim(std::string_view text);

// ASCII letters only change case; other bytes (UTF-8 sequences included) stay as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Makes a value safe inside a single-quoted PowerShell string: every ' becomes ''.
std::string ps_quote(std::string_view text);

}  // namespace qrn
