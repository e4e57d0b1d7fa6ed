#include "common/text.hpp"

namespace qrn {

// Hand-written: none of our libraries decodes UTF-8 with replacement characters.
namespace {

// What a lead byte promises: the sequence length and the range of its second byte
// (narrower after E0, ED, F0 and F4, which excludes overlong forms and surrogates).
struct Lead {
    std::size_t length;  // 0: not a lead byte
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0};
    if (c >= 0xE1 && c <= 0xEC) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

// How many bytes at i belong together: the whole sequence when it is valid (`valid` set), or
// else the longest prefix of one, which becomes a single U+FFFD (the "maximal subpart" rule).
std::size_t sequence_at(std::string_view s, std::size_t i, bool& valid) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    Lead lead = lead_of(b(i));
    valid = lead.length == 1;
    if (lead.length <= 1) return 1;
    std::size_t k = 1;
    if (i + 1 < s.size() && b(i + 1) >= lead.lo && b(i + 1) <= lead.hi) {
        ++k;
        while (k < lead.length && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
    }
    valid = k == lead.length;
    return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size() && valid;) i += sequence_at(bytes, i, valid);
    return valid;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid = false;
        auto n = sequence_at(bytes, i, valid);
        if (valid)
            out.append(bytes.substr(i, n));
        else
            out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

std::string trim(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(ws);
    return std::string(text.substr(first, last - first + 1));
}

// Never the C library's tolower/toupper: they follow the process locale, and under a Turkish
// one "I" lower-cases to a dotless i and "i" upper-cases to a dotted I.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ps_quote(std::string_view text) {
    // PowerShell also ends a single-quoted string at the typographic quotes U+2018 to U+201B
    // (E2 80 98 to E2 80 9B in UTF-8); each is doubled like the apostrophe.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\'') {
            out += '\'';
        } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
                   static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            auto quote = text.substr(i, 3);
            out.append(quote.substr(1)).append(quote);
            i += 2;
        }
    }
    return out;
}

std::string ps_literal(std::string_view text) { return "'" + ps_quote(text) + "'"; }

}  // namespace qrn
