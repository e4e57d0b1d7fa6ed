/*
 * Compares barcode and label streams byte for byte with golden texts and then follows them through
 * a transport to the spooler. The stream builders return either bytes or an error, and the
 * printing functions hand finished bytes to a LabelTransport callback, which lets the tests plug
 * in the Windows road. Bad input is refused while the stream is built, before the transport is
 * called.
 */
#include "printing/labels.hpp"

#include <gtest/gtest.h>

#include "platform/windows/spooler.hpp"
#include "printing/capture.hpp"
#include "printing/golden.hpp"
#include "support/comma_locale.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {
// Comparing as strings makes gtest show a failed stream as text instead of a list of numbers.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(Barcode, StreamsByType) {
    struct Case {
        const char* data;
        const char* type;
        std::uint32_t width;
        const char* golden;
    };
    // The width follows 1d57 with its low byte first: 576 is 0x0240, written 40 02. Only 16 bits
    // fit, so 65536 + 300 is sent as 300, 2c 01. In the QR data command the length covers the
    // three bytes 31 50 30 as well: 10 characters + 3 = 13, 0d 00. Type names match in any letter
    // case.
    const Case cases[] = {
        {"ABC-123", "CODE128", 576, R"(1b40 1b6101 1d57 4002  1d6b49 07 "ABC-123"  1d5600)"},
        {"CODE-39", "code39", 384, R"(1b40 1b6101 1d57 8001  1d6b45 07 "CODE-39"  1d5600)"},
        {"4006381333931", "Ean13", 0,
         R"(1b40 1b6101 1d57 0000  1d6b43 0d "4006381333931"  1d5600)"},
        {"0123456789", "qrcode", 65536 + 300,
         R"(1b40 1b6101 1d57 2c01
            1d286b 0400 31 41 32 00   # model 2
            1d286b 0300 31 43 08      # module size 8, no error-correction command
            1d286b 0d00 31 50 30 "0123456789"
            1d286b 0300 31 51 30
            1d5600)"},
    };
    for (const auto& c : cases) {
        auto bytes = barcode_stream(c.data, c.type, c.width);
        ASSERT_TRUE(bytes.has_value()) << c.type;
        EXPECT_EQ(as_text(*bytes), as_text(parse_golden(c.golden))) << c.type;
    }
    // The error repeats the type just as it was given, in its own letter case.
    EXPECT_EQ(barcode_stream("1", "UPC", 1).error(), "Unsupported barcode type: UPC");
    EXPECT_EQ(barcode_stream("1", "upc-a", 1).error(), "Unsupported barcode type: upc-a");
}

TEST(Label, StreamsByteForByte) {
    auto full = LabelData::from_json(Json::parse(R"({"title": "Elma", "barcode": "869000",
        "barcode_type": "EAN13", "text_lines": ["Taze", "1 kg"], "price": 12.5,
        "width": 400, "height": 30})"));
    ASSERT_TRUE(full.has_value()) << full.error();
    // 400 is 0x0190, hence 90 01. The height of 30 has no bytes of its own in the stream, although
    // the field is required.
    EXPECT_EQ(as_text(label_stream(*full).value()), as_text(parse_golden(R"(
        1b40 1d57 9001
        1b6101 1b2130 "Elma" 0a
        1b6101 1d6b49 06 "869000" 0a     # always CODE128, whatever barcode_type says
        1b2100 "Taze" 0a "1 kg" 0a
        1b6101 1b2120 "12.50 TL" 0a
        1d5600)")));

    // An empty title, an empty barcode and a price of 0 leave out their whole sections, alignment
    // and line feed included.
    auto bare = LabelData::from_json(Json::parse(R"({"title": "", "barcode": "",
        "barcode_type": "", "text_lines": ["Only text"], "price": 0, "width": 200, "height": 0})"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(as_text(label_stream(*bare).value()),
              as_text(parse_golden(R"(1b40 1d57 c800 1b2100 "Only text" 0a 1d5600)")));

    EXPECT_EQ(LabelData::from_json(Json::parse(R"({"title": "", "barcode": "", "barcode_type": "",
        "text_lines": [], "price": 0, "width": 1})"))
                  .error(),
              "missing field `height`");
}

TEST(LabelTransport, SpoolsToPos80AndReportsFailures) {
    platform::windows::WindowsSpooler road;
    // The callback captures the road by reference, so the road must outlive it.
    LabelTransport to_road = [&](const LabelPrinter& printer, const Bytes& bytes) {
        return road.print_label(printer.name, bytes);
    };
    {
        SpoolCapture spool;
        ASSERT_TRUE(print_barcode("0123456789", "QRCODE", 576, to_road).has_value());
        EXPECT_EQ(spool.captured(), as_text(*barcode_stream("0123456789", "QRCODE", 576)));
        // The job file handed to the spooler is gone once the print is over.
        EXPECT_FALSE(std::filesystem::exists(spool.spooled_path()));
    }
    {
        PowerShellStandIn ps;
        ps.answer("RawPrinterHelper", "", 1, "Printer not found: POS-80\n");
        // An empty label is enough here, since it still gives a valid stream and the failure comes
        // from the transport. The message loses its trailing line end.
        EXPECT_EQ(print_label(LabelData{}, to_road).error(),
                  "Print failed: Printer not found: POS-80");
        auto calls = ps.invocations();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].script.find("$printerName = 'POS-80'"), std::string::npos);
    }
    {
        PowerShellStandIn ps(PowerShellStandIn::Present::Neither);
        EXPECT_EQ(print_label(LabelData{}, to_road).error(),
                  "Print failed: the print spooler gave no answer (PowerShell exit code 1)");
    }
    PowerShellStandIn ps;
    EXPECT_EQ(print_barcode("1", "UPC", 1, to_road).error(), "Unsupported barcode type: UPC");
    // The type is refused before the transport is called, so no script has run.
    EXPECT_TRUE(ps.invocations().empty());
}

// A length field holds only so much: longer data would run on into text and commands.
TEST(Barcode, DataLongerThanItsLengthFieldIsRefused) {
    const struct {
        std::string type;
        std::size_t fits, error_at;
        const char* error;
    } cases[] = {
        {"CODE128", 255, 256, "Barcode data too long: 256 bytes, at most 255"},
        {"CODE39", 255, 256, "Barcode data too long: 256 bytes, at most 255"},
        {"QRCODE", 65532, 65533, "QR code data too long: 65533 bytes, at most 65532"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(barcode_stream(std::string(c.fits, '7'), c.type, 576)) << c.type;
        auto refused = barcode_stream(std::string(c.error_at, '7'), c.type, 576);
        ASSERT_FALSE(refused) << c.type;
        EXPECT_EQ(refused.error(), c.error);
    }
    LabelData label;
    // A label's barcode is sent as CODE128, so the same limit of 255 applies and the whole label
    // is refused, not just its barcode.
    label.barcode = std::string(300, '1');
    auto refused = label_stream(label);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Barcode data too long: 300 bytes, at most 255");
}

// Label texts reach the printer without control characters, and the price with a decimal point
// under a comma locale.
TEST(Label, TextsWithoutControlsAndPriceWithAPoint) {
    LabelData label;
    // Only the control bytes go, not the letters behind them: ESC p 0x19 leaves "p", and GS V A
    // leaves "VA". 0x7f counts as a control character too.
    label.title = "Elma\x1bp\x19";
    label.text_lines = {"1\x1dV\x41 kg\x7f"};
    label.price = 12.5;
    label.width = 400;
    // Has to be alive while label_stream runs, since a price formatted by the locale would come
    // out as 12,50.
    CommaLocale comma;
    EXPECT_EQ(as_text(label_stream(label).value()), as_text(parse_golden(R"(
        1b40 1d57 9001
        1b6101 1b2130 "Elmap" 0a
        1b2100 "1VA kg" 0a
        1b6101 1b2120 "12.50 TL" 0a
        1d5600)")));
}
