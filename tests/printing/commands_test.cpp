#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "host/platform_road.hpp"
#include "printing/capture.hpp"
#include "printing/code_page.hpp"
#include "printing/printer_output.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

// The printing commands as the page calls them: argument keys, the shared cache, null results.
TEST(PrintingCommands, ReachTheirFunctionsThroughTheTable) {
    Runtime runtime(1, 2);
    StateRegistry states;
    // Set before platform_road_from_env() is called, since the road is picked from this variable.
    ScopedEnv windows("QRN_PLATFORM", "windows");
    auto road = platform_road_from_env();
    ASSERT_TRUE(road && road->name == "windows");
    states.manage(road->spooler);
    // The test keeps its own pointer to the cache it registers, so it can fill and inspect the
    // same object the commands work on.
    auto cache = std::make_shared<PrinterCache>();
    states.manage(cache);
    Dispatcher d(command_table(), states, runtime);
    PowerShellStandIn ps;
    TcpSink sink;

    Json order = Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/minimal.json"));
    auto r = d.call_inline(
        "print_receipt",
        {{"orderData", order}, {"printerPort", "tcp://127.0.0.1:" + std::to_string(sink.port())}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    // One print is one connection, so its whole stream is one entry in the sink's list.
    auto sent = sink.wait_for(1);
    ASSERT_EQ(sent.size(), 1u);

    // The preview's bytes are the very stream the printer received.
    auto rendered = d.call_inline("render_receipt_bytes", {{"orderData", order}});
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    std::string drawn;
    // The preview comes back as a JSON array of numbers, one for each byte. Going through int to
    // char keeps the bit pattern of bytes above 127, so the text can be compared with the raw
    // stream.
    for (const auto& b : *rendered) drawn.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(drawn, sent[0]);
    EXPECT_EQ(d.call_inline("render_receipt_bytes", {{"orderData", {{"date", "x"}}}}).error(),
              "Invalid order data: missing field `order_number`");

    EXPECT_EQ(d.call_inline("print_receipt", {{"orderData", {{"date", "x"}}}}).error(),
              "Invalid order data: missing field `order_number`");
    // An absent key gives the "invalid args" form that names the command, while an order that is
    // there but incomplete gives the "Invalid order data" form above.
    EXPECT_EQ(d.call_inline("print_receipt", {{"printerPort", "USB001"}}).error(),
              "invalid args `orderData` for command `print_receipt`: command print_receipt "
              "missing required key orderData");

    // Filled through the test's pointer and emptied through the command: this only works if both
    // use the registered instance.
    cache->remember("USB001", "P");
    EXPECT_TRUE(d.call_inline("reset_printer_cache", Json::object())->is_null());
    EXPECT_FALSE(cache->lookup("USB001").has_value());

    EXPECT_EQ(d.call_inline("open_cash_drawer", {{"printerPort", "10.0.0.9"}}).error(),
              "Cash drawer must use the USB/COM receipt printer, not the ethernet kitchen printer");
    EXPECT_EQ(d.call_inline("print_barcode",
                            {{"barcodeData", "1"}, {"barcodeType", "UPC"}, {"labelWidth", 384}})
                  .error(),
              "Unsupported barcode type: UPC");
    // Here the key is present but its content is incomplete, so the message names the argument and
    // the missing inner field.
    EXPECT_EQ(d.call_inline("print_label", {{"labelData", {{"title", "x"}}}}).error(),
              "invalid args `labelData` for command `print_label`: missing field `barcode`");
    EXPECT_TRUE(d.call_inline("scan_printer_ports", Json::object())->is_array());
    EXPECT_TRUE(d.call_inline("list_windows_printers", Json::object())->is_array());
    // The two listings above account for both runs: the receipt went over TCP, and the preview,
    // the cache reset and the refused calls started no script.
    EXPECT_EQ(ps.invocations().size(), 2u);

    // Without the registered cache the printing commands say which state is missing.
    StateRegistry bare;
    // Same table and runtime over an empty registry, so the missing state is the one difference
    // from the dispatcher above.
    Dispatcher without(command_table(), bare, runtime);
    EXPECT_EQ(without.call_inline("reset_printer_cache", Json::object()).error(),
              "state not managed for field `printer_cache`");
}

namespace {

// The paper's lines: the text between line feeds with the stream's commands taken out.
std::vector<std::string> paper_lines(const std::string& stream) {
    // Starts with one empty line so that back() is valid before the first line feed.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto b = static_cast<unsigned char>(stream[i]);
        // ESC @ has no parameter: one byte is skipped here and the loop's ++i moves past the
        // other. It has to be tested first, because the next branch takes any other ESC for a
        // three-byte command.
        if (b == 0x1B && i + 1 < stream.size() && stream[i + 1] == 0x40) {
            i += 1;
        } else if (b == 0x1B || (b == 0x1D && i + 1 < stream.size() && stream[i + 1] == 0x21)) {
            i += 2;  // ESC t n, ESC a n, GS ! n
        } else if (b == 0x1D) {
            // Skipping by length also keeps a parameter byte equal to 0x0A from being counted as a
            // line feed.
            i += 3;  // GS V A n, the cut
        } else if (b == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += stream[i];
        }
    }
    // The last entry is whatever follows the final line feed, so a stream that ends in a line feed
    // and a cut gives an empty last line.
    return lines;
}

}  // namespace

// A Turkish till's receipt on a printer set to PC857: the stream selects the page, every text
// byte is the page's, and read back with PC857 it is the Turkish receipt with the lira written
// as TL, the call number, the cash given and the change, no line past the 40 columns.
TEST(PrintingCommands, TurkishReceiptOnACodePagePrinter) {
    Runtime runtime(1, 2);
    StateRegistry states;
    ScopedEnv windows("QRN_PLATFORM", "windows");
    auto road = platform_road_from_env();
    ASSERT_TRUE(road);
    states.manage(road->spooler);
    states.manage(std::make_shared<PrinterCache>());
    Dispatcher d(command_table(), states, runtime);
    PowerShellStandIn ps;
    TcpSink sink;

    Json order = Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/tr_lunch.json"));
    const std::string port = "127.0.0.1:" + std::to_string(sink.port());
    // The calls run one after the other, so sent[0] is the PC857 receipt and sent[1] the
    // Windows-1254 one.
    for (const char* page : {"pc857", "windows-1254"}) {
        auto r = d.call_inline("print_receipt",
                               {{"orderData", order}, {"printerPort", port}, {"codePage", page}});
        ASSERT_TRUE(r.has_value()) << r.error();
    }
    auto sent = sink.wait_for(2);
    ASSERT_EQ(sent.size(), 2u);
    // ESC @ resets the printer and ESC t n selects the page: n is 13 (0x0d) for PC857 and 48
    // (0x30) for Windows-1254. The selection must follow the reset, which would undo it.
    ASSERT_EQ(sent[0].substr(0, 5), std::string("\x1b\x40\x1b\x74\x0d", 5));
    ASSERT_EQ(sent[1].substr(0, 5), std::string("\x1b\x40\x1b\x74\x30", 5));

    const std::pair<CodePage, const std::string*> printed[] = {{CodePage::Pc857, &sent[0]},
                                                               {CodePage::Windows1254, &sent[1]}};
    for (const auto& [page, stream] : printed) {
        std::string paper;
        for (const auto& line : paper_lines(*stream)) {
            // Measured before decoding: in UTF-8 a letter such as ş takes two bytes and would
            // count as two columns.
            EXPECT_LE(line.size(), 40u) << line;  // one byte, one column
            paper += decode_code_page(line, page) + "\n";
        }
        // Entries with a line feed inside also check that the lines stand directly under each
        // other. The VAT is contained in the total: 936.00 * 20 / 120 = 156.00, and the change is
        // 1000.00 - 936.00 = 64.00.
        for (const char* expected :
             {"ADİSYON\n", "Boğaziçi Lokantası\n", "İstiklal Cad. 12, Beyoğlu\n",
              "Sipariş No: ORD-20261218-0007\nÇağrı No: 42\nTarih: 18/12/2026\n", "Masa: 4\n",
              "Sipariş türü: Masada\n", "Kasiyer: Ayşe\n", "İskender x2\n  Not: Acılı, Az pişmiş\n",
              "  621,00 TL\n", "Şiş köfte x1\n  Not: ALERJİ: Yer fıstığı, Süt, Susam,\n",
              "Çay x3\n  75,00 TL\n", "Ara toplam: 936,00 TL\n", "KDV (20%): 156,00 TL\n",
              "TOPLAM: 936,00 TL\n", "Ödeme: Nakit\nVerilen nakit: 1000,00 TL\nPara üstü: 64,00 TL\n",
              "Teşekkür ederiz!\n"})
            EXPECT_NE(paper.find(expected), std::string::npos)
                << code_page_name(page) << ": missing " << expected << "\n"
                << paper;
        // These three bytes are U+FFFD, the replacement character, in UTF-8.
        EXPECT_EQ(paper.find("\xEF\xBF\xBD"), std::string::npos) << paper;
    }

    // The preview's bytes under the same page are the printer's; an unknown page is refused.
    auto rendered = d.call_inline("render_receipt_bytes", {{"orderData", order}, {"codePage", "pc857"}});
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    std::string drawn;
    for (const auto& b : *rendered) drawn.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(drawn, sent[0]);
    EXPECT_EQ(d.call_inline("print_receipt",
                            {{"orderData", order}, {"printerPort", port}, {"codePage", "latin9"}})
                  .error(),
              "Unknown character set 'latin9': use utf-8, pc857, pc858 or windows-1254");
    // Still the two receipts from the loop: neither the preview nor the refused page name opened a
    // connection.
    EXPECT_EQ(sink.accepted(), 2u);

    // The station's test page in its language, in the page's bytes.
    auto test = d.call_inline("print_test_page",
                              {{"printerPort", port},
                               {"codePage", "pc857"},
                               {"lines", {"Test sayfası", "Fiş yazıcısı: çğıöşü İĞÜŞÖÇ ₺"}}});
    ASSERT_TRUE(test.has_value()) << test.error();
    // The sink counts from its creation, so the test page is the third stream, at index 2.
    auto pages = sink.wait_for(3);
    ASSERT_EQ(pages.size(), 3u);
    std::string page_text;
    for (const auto& line : paper_lines(pages[2])) page_text += decode_code_page(line, CodePage::Pc857) + "\n";
    EXPECT_NE(page_text.find("Test sayfası\n"), std::string::npos) << page_text;
    // The lira sign given in the line comes out as TL, as on the receipt, while the Turkish
    // letters survive the round trip through the page.
    EXPECT_NE(page_text.find("Fiş yazıcısı: çğıöşü İĞÜŞÖÇ TL\n"), std::string::npos) << page_text;
    // An empty list is below the lower bound of one line and is refused instead of printing a
    // blank page.
    EXPECT_EQ(d.call_inline("print_test_page", {{"printerPort", port}, {"lines", Json::array()}})
                  .error(),
              "invalid length: `lines` takes 1 to 24 lines");
}
