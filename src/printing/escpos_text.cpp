/*
 * Prepares text for printed streams: trims blanks, drops control bytes, turns typographic dashes
 * and quotes into ASCII and writes amounts with two decimals. The functions share no state; each
 * returns a new string except append_printable, which adds to the caller's buffer. trim_unicode
 * works on whole code points through decode_at and so needs valid UTF-8, while the other text
 * functions compare bytes without decoding.
 */
#include "printing/escpos_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace qrn {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at i (input is valid UTF-8: it came from JSON text).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    // Gives 0 past the end, so a sequence cut short is decoded without reading outside the view.
    auto b = [&](std::size_t k) -> char32_t {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    char32_t c = b(0);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        return ((c & 0x1F) << 6) | (b(1) & 0x3F);
    }
    // E2 80 83 gives 0x2000 | 0x00 | 0x03 = U+2003, which is_white_space accepts.
    if ((c & 0xF0) == 0xE0) {
        len = 3;
        return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    len = 4;
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void append_printable(std::vector<std::uint8_t>& out, std::string_view text) {
    for (char c : text) {
        auto b = static_cast<std::uint8_t>(c);
        // Bytes from 0x80 up pass, so UTF-8 sequences stay whole; carriage returns and tabs are
        // dropped.
        if ((b < 0x20 && b != '\n') || b == 0x7F) continue;
        out.push_back(b);
    }
}

std::string format_money(double value) {
    // Fixed notation of the largest double takes 309 digits before the point.
    std::array<char, 400> buf;
    // Rounds the exact binary value: 2.675 is stored slightly below that and gives "2.67".
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string();
}

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        char32_t c = decode_at(text, begin, len);
        if (!is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, as a code point can't be decoded
        // from its end. In 61 C2 A0 the scan starts at A0, moves to C2, decodes U+00A0 and sets
        // end to 1, leaving "a".
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        std::size_t len = 1;
        char32_t c = decode_at(text, start, len);
        if (!is_white_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lower_for_ascii_match(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out += 'k';
            // Together with the loop's own step this passes all three bytes. Near the end substr
            // gives a shorter view, which can't match.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string replace_typographic(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All the replaced characters are E2 80 xx in UTF-8.
        if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80) {
            unsigned char last = static_cast<unsigned char>(text[i + 2]);
            char replacement = 0;
            if (last == 0x94 || last == 0x93)
                replacement = '-';  // em and en dash
            else if (quotes && (last == 0x98 || last == 0x99))
                replacement = '\'';
            else if (quotes && (last == 0x9C || last == 0x9D))
                replacement = '"';
            if (replacement != 0) {
                out += replacement;
                // The loop's ++i skips the third byte of the sequence.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace qrn
