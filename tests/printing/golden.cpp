/*
 * Turns hand-written fixture text into the bytes it stands for and describes where two byte
 * streams part. parse_golden walks the text once with a single index, and load_golden feeds it
 * from a file. Malformed fixtures throw, so a typing error in one shows up as such and not as a
 * wrong stream.
 */
#include "printing/golden.hpp"

#include <cctype>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace qrn::test {

std::vector<std::uint8_t> parse_golden(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    // Gives the digit's value, or -1 for any other character, which also marks the end of a hex
    // token below.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"') {
            std::string literal;
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash makes the next character literal, so \" is a quote inside the text;
                // there are no control escapes, and \n is just the letter n.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                literal += text[i++];
            }
            if (i >= text.size()) throw std::runtime_error("unterminated text in golden fixture");
            ++i;
            std::size_t repeat = 1;
            if (i < text.size() && text[i] == '*') {
                ++i;
                // Restarts from 0 to gather the digits: for "="*40 it goes 0, 4, 40.
                repeat = 0;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    repeat = repeat * 10 + static_cast<std::size_t>(text[i++] - '0');
            }
            for (std::size_t k = 0; k < repeat; ++k)
                out.insert(out.end(), literal.begin(), literal.end());
        } else {
            std::size_t start = i;
            while (i < text.size() && hex(text[i]) >= 0) ++i;
            // A token needs whole pairs: "1d2100" is three bytes, "1d210" is an error. The i ==
            // start test catches a character that starts no token, on which the loop would
            // otherwise stand still forever.
            if (i == start || (i - start) % 2 != 0)
                throw std::runtime_error("bad hex token in golden fixture near offset " +
                                         std::to_string(start));
            for (std::size_t k = start; k < i; k += 2)
                out.push_back(static_cast<std::uint8_t>(hex(text[k]) * 16 + hex(text[k + 1])));
        }
    }
    return out;
}

std::vector<std::uint8_t> load_golden(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path))
        throw std::runtime_error("missing fixture " + path.string());
    return parse_golden(read_file(path));
}

namespace {
// Printable ASCII is shown as it is and other bytes as <1b>. The end may lie past the data, since
// the loop also stops at the size.
std::string dump(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to && k < bytes.size(); ++k) {
        unsigned char b = bytes[k];
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            static const char* digits = "0123456789abcdef";
            out += '<';
            out += digits[b >> 4];
            out += digits[b & 15];
            out += '>';
        }
    }
    return out;
}
}  // namespace

std::string describe_difference(const std::vector<std::uint8_t>& expected,
                                const std::vector<std::uint8_t>& actual) {
    // If one stream is the beginning of the other, this stops at the shorter length, and the two
    // sizes in the message tell the rest.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Tested before subtracting because the type is unsigned: a difference at byte 10 would wrap
    // round instead of giving 0. At byte 100 the excerpt covers bytes 60 to 139.
    std::size_t from = at > 40 ? at - 40 : 0;
    return "first difference at byte " + std::to_string(at) + " (expected " +
           std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ")\n  expected: ..." + dump(expected, from, at + 40) + "\n  actual:   ..." +
           dump(actual, from, at + 40);
}

std::filesystem::path printing_fixture(const std::string& name) {
    return std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures" / name;
}

}  // namespace qrn::test
