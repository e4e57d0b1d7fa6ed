#pragma once

// The character sets a receipt printer may be set to: UTF-8 bytes as they are, or one of the
// single-byte code pages ESC/POS printers carry, chosen with ESC t n and written through a table.
// A table per page rather than iconv: the same code serves the Windows road, which has no iconv,
// and what a page lacks is replaced in one place, visibly ("?", "TL" for the lira sign).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn {

enum class CodePage { Utf8, Pc857, Pc858, Windows1254 };

// "utf-8", "pc857", "pc858", "windows-1254" (ASCII case ignored; "cp857", "cp858", "cp1254" and
// "wpc1254" are read too). Anything else: nullopt.
std::optional<CodePage> code_page_named(std::string_view name);
std::string_view code_page_name(CodePage page);

// The n of ESC t n that selects the page (Epson's numbering); nullopt for UTF-8, which sends none.
std::optional<std::uint8_t> escpos_code_table(CodePage page);

// Appends printable text in the page: C0 control characters and DEL are dropped (the printer
// would take them as commands), the line feed stays. Under UTF-8 the bytes go as they are;
// under a code page each character becomes its byte, or a stand-in where the page lacks it:
// the lira sign "TL", the euro sign "EUR", typographic dashes, quotes and the ellipsis their
// ASCII forms, and anything else "?" (one per character; C1 controls are dropped too).
void append_in_code_page(std::vector<std::uint8_t>& out, std::string_view utf8, CodePage page);

// The text bytes of a page read back as UTF-8 (what the paper shows; tests and previews).
// A byte the page leaves undefined reads as U+FFFD.
std::string decode_code_page(std::string_view bytes, CodePage page);

}  // namespace qrn
