#pragma once

// Text helpers of the printed streams. Hand-written: the receipt trims Unicode white space (not
// only ASCII), and nothing else here needs a full Unicode library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrn {

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

// Lower-cases text as far as matching against ASCII keys needs: ASCII letters, and the Kelvin
// sign U+212A, the one non-ASCII character whose lower case is ASCII ("k"). Other characters
// are kept, so a text holding them never equals an ASCII key.
std::string lower_for_ascii_match(std::string_view text);

// Replaces U+2014 and U+2013 by "-", and when `quotes` is set also U+2018/U+2019 by "'" and
// U+201C/U+201D by '"'; thermal printers have no glyphs for them.
std::string replace_typographic(std::string_view text, bool quotes);

// Appends text to be printed without its C0 control characters and DEL, which the printer would
// take as commands (ESC p opens the drawer, GS V cuts); the line feed stays a line feed.
void append_printable(std::vector<std::uint8_t>& out, std::string_view text);

// Money with exactly two decimals and a decimal point, whatever the process locale says.
std::string format_money(double value);

// The longest data the length fields of GS k (one byte) and of the QR store command (two bytes,
// which also count three bytes of the command) can announce.
inline constexpr std::size_t kMaxBarcodeBytes = 255;
inline constexpr std::size_t kMaxQrBytes = 65'532;

// Calls f for each line of text: lines end at "\n" or "\r\n"; a final line ending adds no empty
// line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace qrn
