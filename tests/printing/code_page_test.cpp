#include "printing/code_page.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qrn;

namespace {

std::string encode(std::string_view text, CodePage page) {
    std::vector<std::uint8_t> out;
    append_in_code_page(out, text, page);
    return std::string(out.begin(), out.end());
}

}  // namespace

// Each character as each page writes it: its byte where the page has it, else the visible
// stand-in. The bytes are those of the printers' published tables (PC857 and PC858 differ in
// the Turkish letters PC858 gave up for the euro sign).
TEST(CodePage, WritesEachCharacterOrItsStandIn) {
    struct Row {
        const char* character;
        const char* pc857;
        const char* pc858;
        const char* windows1254;
    };
    const Row rows[] = {
        {"ç", "\x87", "\x87", "\xE7"},      {"Ç", "\x80", "\x80", "\xC7"},
        {"ğ", "\xA7", "?", "\xF0"},         {"Ğ", "\xA6", "?", "\xD0"},
        {"ı", "\x8D", "?", "\xFD"},         {"İ", "\x98", "?", "\xDD"},
        {"ş", "\x9F", "?", "\xFE"},         {"Ş", "\x9E", "?", "\xDE"},
        {"ö", "\x94", "\x94", "\xF6"},      {"Ö", "\x99", "\x99", "\xD6"},
        {"ü", "\x81", "\x81", "\xFC"},      {"Ü", "\x9A", "\x9A", "\xDC"},
        {"é", "\x82", "\x82", "\xE9"},      {"£", "\x9C", "\x9C", "\xA3"},
        {"€", "EUR", "\xD5", "\x80"},       {"₺", "TL", "TL", "TL"},
        {"—", "-", "-", "\x97"},            {"’", "'", "'", "\x92"},
        {"…", "...", "...", "\x85"},        {"中", "?", "?", "?"},
        {"😀", "?", "?", "?"},              {"A", "A", "A", "A"},
        {"\n", "\n", "\n", "\n"},           {"\x1b", "", "", ""},
        {"\x7f", "", "", ""},               {"\xC2\x85", "", "", ""},  // C1 control
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encode(row.character, CodePage::Pc857), row.pc857) << row.character;
        EXPECT_EQ(encode(row.character, CodePage::Pc858), row.pc858) << row.character;
        EXPECT_EQ(encode(row.character, CodePage::Windows1254), row.windows1254) << row.character;
        // UTF-8 keeps every byte but the control characters.
        std::string utf8 = row.character;
        if (utf8 == "\x1b" || utf8 == "\x7f") utf8.clear();
        EXPECT_EQ(encode(row.character, CodePage::Utf8), utf8) << row.character;
    }
}

// What a page writes, read back with the same page, is the text again wherever the page has its
// characters; and no byte the pages leave undefined is ever written.
TEST(CodePage, ReadsBackWhatItWrote) {
    const std::string turkish = "Boğaziçi Lokantası — İskender, şiş, çay: 12,50 ₺ Ü Ö Ç Ş Ğ";
    EXPECT_EQ(decode_code_page(encode(turkish, CodePage::Pc857), CodePage::Pc857),
              "Boğaziçi Lokantası - İskender, şiş, çay: 12,50 TL Ü Ö Ç Ş Ğ");
    EXPECT_EQ(decode_code_page(encode(turkish, CodePage::Windows1254), CodePage::Windows1254),
              "Boğaziçi Lokantası — İskender, şiş, çay: 12,50 TL Ü Ö Ç Ş Ğ");
    EXPECT_EQ(decode_code_page(encode(turkish, CodePage::Pc858), CodePage::Pc858),
              "Bo?aziçi Lokantas? - ?skender, ?i?, çay: 12,50 TL Ü Ö Ç ? ?");
    EXPECT_EQ(decode_code_page(encode("5,00 €", CodePage::Pc858), CodePage::Pc858), "5,00 €");

    // Every character U+00A0..U+20FF written and read back: either itself or a stand-in, never
    // a byte the page does not define.
    for (CodePage page : {CodePage::Pc857, CodePage::Pc858, CodePage::Windows1254}) {
        for (char32_t c = 0xA0; c < 0x2100; ++c) {
            std::string utf8;
            if (c < 0x800) {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (c >> 12));
                utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
            const std::string written = encode(utf8, page);
            const std::string read = decode_code_page(written, page);
            EXPECT_EQ(read.find("\xEF\xBF\xBD"), std::string::npos)
                << code_page_name(page) << " U+" << std::hex << static_cast<unsigned>(c);
            if (written.size() == 1 && static_cast<unsigned char>(written[0]) >= 0x80) {
                EXPECT_EQ(read, utf8) << code_page_name(page) << " U+" << std::hex
                                      << static_cast<unsigned>(c);
            }
        }
    }
}

TEST(CodePage, NamesAndSelectCommands) {
    struct Case {
        const char* name;
        std::optional<CodePage> page;
        std::optional<std::uint8_t> table;
    };
    const Case cases[] = {
        {"utf-8", CodePage::Utf8, std::nullopt},
        {"UTF8", CodePage::Utf8, std::nullopt},
        {"pc857", CodePage::Pc857, 13},
        {"CP857", CodePage::Pc857, 13},
        {"pc858", CodePage::Pc858, 19},
        {"windows-1254", CodePage::Windows1254, 48},
        {"wpc1254", CodePage::Windows1254, 48},
        {"latin1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_page_named(c.name), c.page) << c.name;
        if (c.page) {
            EXPECT_EQ(escpos_code_table(*c.page), c.table) << c.name;
            EXPECT_EQ(code_page_named(code_page_name(*c.page)), c.page) << c.name;
        }
    }
    // Malformed UTF-8 cannot slip a raw byte through: it is one "?" per bad byte.
    EXPECT_EQ(encode("a\xC3(b\xFF", CodePage::Pc857), "a?(b?");
}
