/*
 * Converts text between UTF-8 and the single-byte character sets of receipt printers. Bytes below
 * 80 are ASCII in each page, so a table holds only the upper 128 characters, and its index plus 80
 * hex is the byte. Writing decodes UTF-8 one code point at a time and searches the table; reading
 * back indexes it directly. UTF-8 has no table, which both directions take as the sign to pass
 * bytes through. The name and number lookups must agree with the tables on what each page is.
 */
#include "printing/code_page.hpp"

#include <array>

namespace qrn {

namespace {

// Bytes 80 to FF; 0 where the page has no character.
constexpr std::array<char16_t, 128> kPc857 = {{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x0131, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x0130, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x015E, 0x015F,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x011E, 0x011F,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00BA, 0x00AA, 0x00CA, 0x00CB, 0x00C8, 0x0000, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x0000,  // E0
    0x00D7, 0x00DA, 0x00DB, 0x00D9, 0x00EC, 0x00FF, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x0000, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
}};

// Bytes 80 to FF; 0 where the page has no character.
constexpr std::array<char16_t, 128> kPc858 = {{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x20AC, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
}};

// Bytes 80 to FF; 0 where the page has no character.
constexpr std::array<char16_t, 128> kWindows1254 = {{
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x0000, 0x0000,  // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,  // F8
}};

// Null stands for UTF-8, and the callers branch on it. A page added to the enum but not here would
// also give null, so its text would go out as UTF-8 bytes.
const std::array<char16_t, 128>* table_of(CodePage page) {
    switch (page) {
        case CodePage::Pc857: return &kPc857;
        case CodePage::Pc858: return &kPc858;
        case CodePage::Windows1254: return &kWindows1254;
        case CodePage::Utf8: break;
    }
    return nullptr;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
    // The size test also keeps b[i] within bounds in the loop below, and rules out partial matches
    // such as "pc85" for "pc857".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Reads the code point at i and moves i past it; a malformed sequence reads as U+FFFD, one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    // The high bits of the first byte give the length. A continuation byte (80 to BF) or a byte
    // from F8 up fits no pattern and gets 0, which reads as malformed.
    std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                    : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the first byte; each later byte adds six. For C4 9F, C4 leaves 4,
    // and 4 shifted by six plus 1F makes 11F, the letter ğ.
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Moves past the first byte only, so the byte that broke the sequence is read again as
            // a possible start and a valid character there is not lost.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += len;
    return c;
}

// Asked only after the page's table had no match, so the result depends on the page: U+2026 is
// byte 85 under windows-1254 but "..." under pc857. Malformed input arrives as U+FFFD and falls to
// "?".
std::string_view stand_in(char32_t c) {
    switch (c) {
        case 0x20BA: return "TL";    // Turkish lira sign
        case 0x20AC: return "EUR";   // euro sign, on pages without it
        case 0x2013: case 0x2014: case 0x2212: return "-";
        case 0x2018: case 0x2019: case 0x201A: return "'";
        case 0x201C: case 0x201D: case 0x201E: return "\"";
        case 0x2026: return "...";
        case 0x2022: return "*";
        default: return "?";
    }
}

// Three bytes are the longest form needed, because the table entries are 16-bit and U+FFFD fits as
// well. A code point above FFFF would need a fourth byte, which is not written here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<CodePage> code_page_named(std::string_view name) {
    static constexpr std::pair<std::string_view, CodePage> kNames[] = {
        {"utf-8", CodePage::Utf8},          {"utf8", CodePage::Utf8},
        {"pc857", CodePage::Pc857},         {"cp857", CodePage::Pc857},
        {"pc858", CodePage::Pc858},         {"cp858", CodePage::Pc858},
        {"windows-1254", CodePage::Windows1254}, {"cp1254", CodePage::Windows1254},
        {"wpc1254", CodePage::Windows1254},
    };
    // The whole name must match; surrounding spaces are not trimmed, so " pc857" gives nullopt.
    for (const auto& [key, page] : kNames)
        if (equals_ci(name, key)) return page;
    return std::nullopt;
}

// Gives one spelling per page, and code_page_named reads each of them back to the same page.
std::string_view code_page_name(CodePage page) {
    switch (page) {
        case CodePage::Pc857: return "pc857";
        case CodePage::Pc858: return "pc858";
        case CodePage::Windows1254: return "windows-1254";
        case CodePage::Utf8: break;
    }
    return "utf-8";
}

// The number must select the same page that table_of returns, because the printer draws each byte
// by its own selected page. Byte A7 is ğ in pc857 but º in pc858, so a mismatch prints wrong
// letters without an error.
std::optional<std::uint8_t> escpos_code_table(CodePage page) {
    switch (page) {
        case CodePage::Pc857: return 13;
        case CodePage::Pc858: return 19;
        case CodePage::Windows1254: return 48;
        case CodePage::Utf8: break;
    }
    return std::nullopt;
}

void append_in_code_page(std::vector<std::uint8_t>& out, std::string_view utf8, CodePage page) {
    const auto* table = table_of(page);
    if (!table) {
        for (char c : utf8) {
            // Where char is signed, bytes from 80 up are negative and would pass the test for less
            // than 20, so every non-ASCII character would be dropped without this cast.
            auto b = static_cast<std::uint8_t>(c);
            if ((b < 0x20 && b != '\n') || b == 0x7F) continue;
            out.push_back(b);
        }
        return;
    }
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = next_code_point(utf8, i);
        // ASCII needs no table and is the same byte in each page; control characters are filtered
        // as in the UTF-8 branch.
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7F) continue;
            out.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        if (c < 0xA0) continue;  // C1 controls
        bool found = false;
        // From here c is at least A0, so it can't match the 0 that marks an unused place in a
        // table.
        for (std::size_t k = 0; k < table->size(); ++k) {
            if ((*table)[k] == c) {
                // The position gives the byte: ğ (11F) stands at index 27 hex of the pc857 table
                // and becomes A7.
                out.push_back(static_cast<std::uint8_t>(0x80 + k));
                found = true;
                break;
            }
        }
        if (found) continue;
        auto replacement = stand_in(c);
        out.insert(out.end(), replacement.begin(), replacement.end());
    }
}

std::string decode_code_page(std::string_view bytes, CodePage page) {
    const auto* table = table_of(page);
    if (!table) return std::string(bytes);
    std::string out;
    // Only a starting size: table characters take two or three bytes in UTF-8, so text full of
    // line-drawing characters still makes the string grow.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
            continue;
        }
        char16_t c = (*table)[b - 0x80];
        // Byte A7 under pc857 looks up 11F and is written as C4 9F, the reverse of
        // append_in_code_page; a 0 entry becomes U+FFFD.
        append_utf8(out, c ? c : 0xFFFD);
    }
    return out;
}

}  // namespace qrn
