/*
 * Checks the printed receipt stream and the document parser in front of it. JSON goes through
 * OrderReceipt::from_json, which yields a receipt or an error text, and then through
 * generate_receipt_content, whose bytes are compared whole with golden files or searched for
 * expected pieces. The table tests patch a few fields of the minimal fixture and state what must
 * and must not come out. They therefore lean on that fixture's values, such as order number A-17,
 * a subtotal of 12.00, 20% inclusive VAT and cash payment: changing it changes many expected texts
 * here.
 */
#include "printing/receipt.hpp"

#include <gtest/gtest.h>

#include "printing/golden.hpp"
#include "support/comma_locale.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using qrn::test::describe_difference;
using qrn::test::load_golden;
using qrn::test::printing_fixture;

namespace {

// Takes the base name without extension, so "minimal" reads minimal.json; the golden test derives
// minimal.golden from the same name.
Json load_document(const std::string& name) {
    return Json::parse(qrn::test::read_file(printing_fixture(name + ".json")));
}

// Parses and renders in one step, for documents that must be accepted. A refused document throws
// with the parser's error text, which fails the running test and skips the rest of its table.
// Building the string from iterators keeps the zero bytes that occur inside printer commands.
std::string render(const Json& document) {
    auto receipt = OrderReceipt::from_json(document);
    if (!receipt) throw std::runtime_error(receipt.error());
    auto bytes = generate_receipt_content(80, *receipt);
    return std::string(bytes.begin(), bytes.end());
}

// The minimal document with some fields replaced (null removes a field).
Json minimal_with(const Json& patch) {
    // A fresh load on every call keeps one case's patch from leaking into the next.
    Json doc = load_document("minimal");
    // The patch is shallow: a nested value such as card_info replaces the old one whole, so a case
    // has to spell out every nested field it needs.
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null())
            doc.erase(key);
        else
            doc[key] = value;
    }
    return doc;
}

}  // namespace

// The parameter is a fixture's base name, which must exist both as .json and as .golden.
class ReceiptGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ReceiptGolden, RendersByteForByte) {
    auto receipt = OrderReceipt::from_json(load_document(GetParam()));
    // ASSERT leaves the test here on a refused document, because the next step dereferences the
    // receipt.
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    auto actual = generate_receipt_content(80, *receipt);
    auto expected = load_golden(printing_fixture(GetParam() + ".golden"));
    // Comparing to a bool first makes a mismatch print the text from describe_difference instead
    // of a raw dump of both buffers.
    EXPECT_TRUE(actual == expected) << describe_difference(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReceiptGolden,
                         ::testing::Values("minimal", "pos_full", "kitchen_lowercase",
                                           "kitchen_banner", "mobile_table"));

// The totals block, from "Subtotal: " to the size command after the TOTAL line.
TEST(ReceiptTotals, DiscountAndVatRules) {
    const std::string rule(40, '=');
    const std::string T = "\x1d\x21";  // size command prefix
    // The patch is applied to the minimal document; block is the exact text expected, including
    // the printer command bytes at its end.
    struct Case {
        const char* what;
        Json patch;
        std::string block;
    };
    // The zero size byte is appended as a one-character string, because a zero inside a literal
    // would end the text when it is converted to std::string.
    std::string tail_prefix = rule + "\n" + T + std::string(1, '\0') + "TOTAL: ";
    auto end = T + std::string(1, '\0');
    // Inclusive VAT is the part already contained in the amount due: 12.00 at 20% gives 12 -
    // 12/1.2 = 2.00, and after a discount of 2 it is 10 - 10/1.2 = 1.67. At 12.5% the amount is 12
    // - 12/1.125 = 1.33, though the label says 12%. A total of 0 makes the renderer work out
    // subtotal less discount, and 12 - 15 is held at 0. In the last case the given total of 5 is
    // ignored and 12.00 printed, since without a discount the inclusive total comes from the
    // subtotal.
    const Case cases[] = {
        {"inclusive VAT from the subtotal", Json::object(),
         "Subtotal: 12.00\nVAT (20%): 2.00\n" + tail_prefix + "12.00\n" + end},
        {"exclusive VAT from tax and total",
         {{"vat_inclusive", false}, {"tax", 2.40}, {"total", 14.40}},
         "Subtotal: 12.00\nVAT (20%): 2.40\n" + tail_prefix + "14.40\n" + end},
        {"campaign discount without a total",
         {{"campaign_discount", 2}, {"total", 0}},
         "Subtotal: 12.00\nDiscount: -2.00\nVAT (20%): 1.67\n" + tail_prefix + "10.00\n" + end},
        {"discount above the subtotal floors at zero",
         {{"campaign_discount", 15}, {"total", 0}},
         "Subtotal: 12.00\nDiscount: -15.00\nVAT (20%): 0.00\n" + tail_prefix + "0.00\n" + end},
        {"present but empty discount lines hide the campaign line yet discount",
         {{"campaign_discount", 2}, {"total", 0}, {"discount_lines", Json::array()}},
         "Subtotal: 12.00\nVAT (20%): 1.67\n" + tail_prefix + "10.00\n" + end},
        {"discount lines print each amount above half a cent; total wins when above 0",
         {{"total", 10.5},
          {"discount_lines",
           {{{"label", "Loyalty"}, {"amount", 1.5}}, {{"label", "Dust"}, {"amount", 0.004}}}}},
         "Subtotal: 12.00\nLoyalty: -1.50\nVAT (20%): 1.75\n" + tail_prefix + "10.50\n" + end},
        {"a fraction of a percent is cut from the label, not the amount",
         {{"vat_rate", 12.5}},
         "Subtotal: 12.00\nVAT (12%): 1.33\n" + tail_prefix + "12.00\n" + end},
        {"show_vat false",
         {{"show_vat", false}},
         "Subtotal: 12.00\n" + tail_prefix + "12.00\n" + end},
        {"a negative campaign discount counts as none",
         {{"campaign_discount", -3}, {"total", 5}},
         "Subtotal: 12.00\nVAT (20%): 2.00\n" + tail_prefix + "12.00\n" + end},
    };
    for (const auto& c : cases) {
        std::string out = render(minimal_with(c.patch));
        auto from = out.find("Subtotal: ");
        // The search is case-sensitive, so it passes over "Subtotal: ". If that first text is
        // missing, from is npos and this search fails too, so the single assertion below covers
        // both.
        auto total = out.find("TOTAL: ", from);
        ASSERT_NE(total, std::string::npos) << c.what;
        // One step past the newline, then three more for the size command after it: two prefix
        // bytes and the size byte.
        auto to = out.find('\n', total) + 1 + 3;
        EXPECT_EQ(out.substr(from, to - from), c.block) << c.what;
    }
}

TEST(ReceiptLines, TemplateAndFieldRules) {
    // Texts in present must occur somewhere in the stream and texts in absent nowhere, so an
    // absent text has to be one that no other line of the receipt prints.
    struct Case {
        const char* what;
        Json patch;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The card mask keeps the last four characters, not bytes: "12€45" becomes ****2€45, where the
    // last four bytes would start in the middle of the euro sign. A number as short as "42" shows
    // no digits at all. The QR command counts three bytes of its own besides the payload: 300 + 3
    // = 303 = 0x012F, sent low byte first as 2F 01. The expected caption is written as two
    // literals because the letter a is a hex digit and would otherwise be read as part of the
    // escape \x9c.
    const Case cases[] = {
        {"two-digit card number is fully hidden",
         {{"payment_method", "Card"},
          {"card_info",
           {{"card_number", "42"},
            {"card_type", "V"},
            {"expiry_date", "1"},
            {"holder_name", "h"}}}},
         {"Payment: Card\nCard: ********\n"},
         {"42"}},
        {"card number cut on character boundaries",
         {{"payment_method", "Card"},
          {"card_info",
           {{"card_number", "12€45"},
            {"card_type", "V"},
            {"expiry_date", "1"},
            {"holder_name", "h"}}}},
         {"Card: ****2€45\n"},
         {}},
        {"KIOSK prints an empty customer and its order type",
         {{"template", "KIOSK"}, {"staff_member", {{"name", "Sam"}}}},
         {"KIOSK ORDER\n", "Customer: \n", "Order Type: Kiosk\n"},
         {"Cashier", "Staff:"}},
        {"ONLINE with an explicit order type",
         {{"template", "ONLINE"}, {"order_type", "delivery"}},
         {"ONLINE ORDER\n", "Order Type: Delivery\n"},
         {"Order Type: Online"}},
        {"an unknown order type on POS prints nothing",
         {{"order_type", "dine-in"}},
         {},
         {"Order Type"}},
        {"MOBILE without a table falls back to the name",
         {{"template", "MOBILE"}, {"customer_name", "Jo"}, {"table_number", "-"}},
         {"Customer: Jo\n"},
         {"Table"}},
        {"unknown template: no title, no staff",
         {{"template", "Tables"}, {"staff_member", {{"name", "Sam"}}}},
         {"\x1b\x61\x01\x1d\x21" + std::string(1, '\0') + std::string(40, '=') + "\n\x1b\x61\x01"},
         {"ORDER\n", "Sam"}},
        {"source lower-cased before mapping", {{"source", "STAFF"}}, {"Source: Staff Order\n"}, {}},
        {"Kelvin sign lower-cases to k", {{"source", "\u212Aiosk"}}, {"Source: Kiosk\n"}, {}},
        {"unknown source kept as written", {{"source", "Phone IN"}}, {"Source: Phone IN\n"}, {}},
        {"split bill needs more than one person",
         {{"split_bill", true}, {"number_of_people", 1}, {"per_person_amount", 6}},
         {},
         {"SPLIT BILL"}},
        {"split bill without a per-person amount",
         {{"split_bill", true}, {"number_of_people", 3}},
         {"SPLIT BILL\n\x1b\x61" + std::string(1, '\0') + "Split between 3 people\n" +
          std::string(40, '-')},
         {"Per Person"}},
        {"QR caption keeps curly quotes, blank caption prints nothing",
         {{"qr_payload", "x"}, {"qr_caption", " “a” — b "}},
         {"\n\xe2\x80\x9c"
          "a\xe2\x80\x9d - b\n\x1b\x61\x01"},
         {}},
        {"a long QR payload splits its length over two bytes",
         {{"qr_payload", std::string(300, 'q')}},
         {std::string("\x1d\x28\x6b\x2f\x01\x31\x50\x30") + std::string(300, 'q')},
         {}},
    };
    // These are EXPECT checks, so one run reports every wrong text; what tells the cases apart in
    // the output.
    for (const auto& c : cases) {
        std::string out = render(minimal_with(c.patch));
        for (const auto& p : c.present)
            EXPECT_NE(out.find(p), std::string::npos) << c.what << ": missing " << p;
        for (const auto& a : c.absent)
            EXPECT_EQ(out.find(a), std::string::npos) << c.what << ": unexpected " << a;
    }
}

TEST(ReceiptDocument, InvalidDocumentsNameTheField) {
    struct Case {
        Json patch;
        std::string error;
    };
    // Each patch breaks one thing only, so the expected message does not depend on the order in
    // which the parser checks fields. The null in the first patch makes minimal_with erase
    // order_number, hence a missing field and not a wrong type. Numbers are not coerced from
    // strings: "2" and "12" are refused, and 300 and -1 fail on the range of the type.
    const Case cases[] = {
        {{{"order_number", nullptr}}, "missing field `order_number`"},
        {{{"items", {{{"quantity", 1}, {"price", 1}, {"notes", ""}}}}}, "missing field `name`"},
        {{{"items", {{{"name", "A"}, {"quantity", "2"}, {"price", 1}, {"notes", ""}}}}},
         "invalid type: string \"2\", expected u32"},
        {{{"items", {{{"name", "A"}, {"quantity", -1}, {"price", 1}, {"notes", ""}}}}},
         "invalid value: integer `-1`, expected u32"},
        {{{"title_font_scale", 300u}}, "invalid value: integer `300`, expected u8"},
        {{{"subtotal", "12"}}, "invalid type: string \"12\", expected f64"},
        {{{"items", Json::object()}}, "invalid type: map, expected a sequence"},
        {{{"staff_member", {{"id", "1"}}}}, "missing field `name`"},
        {{{"discount_lines", {{{"label", "x"}}}}}, "missing field `amount`"},
        {{{"vat_inclusive", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto parsed = OrderReceipt::from_json(minimal_with(c.patch));
        // The error text may only be read from a failed parse, so a document that was wrongly
        // accepted ends the test here.
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
    EXPECT_EQ(OrderReceipt::from_json(Json("x")).error(),
              "invalid type: string \"x\", expected struct OrderReceipt");
    // Null optional fields count as absent.
    Json with_nulls = load_document("minimal");
    // Set directly and not through minimal_with, which would erase the keys, so that the parser
    // really meets null values.
    with_nulls["card_info"] = nullptr;
    with_nulls["vat_rate"] = nullptr;
    EXPECT_TRUE(OrderReceipt::from_json(with_nulls).has_value());
}

// GTK sets the C locale from the environment: a comma locale must not reach the printed money.
TEST(ReceiptLines, MoneyKeepsItsDecimalPointUnderACommaLocale) {
    // Rendered before the locale changes, as the reference for the comparison below.
    const std::string plain = render(load_document("pos_full"));
    // Makes sure that the fixture prints a money amount with a decimal point; otherwise two equal
    // streams would prove nothing about the separator.
    ASSERT_NE(plain.find("  9.50\n"), std::string::npos);
    // Must stay in scope until the second render, so it is a named object and not a temporary.
    qrn::test::CommaLocale comma;
    EXPECT_EQ(render(load_document("pos_full")), plain);
}

// The fields this system adds, each alone on the minimal document: what it prints, and where.
TEST(ReceiptAdditions, EachFieldPrintsItsLine) {
    struct Case {
        const char* what;
        Json patch;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Adjacent lines are joined into one expected text to pin their order as well as their
    // wording, as with the call number between order number and date. The lone "12.00" in absent
    // proves that the decimal comma reaches every amount. In the ₺ case the total is 12 - 2 =
    // 10.00. An unknown label key such as some_later_word is accepted and has no effect.
    const Case cases[] = {
        {"currency sign before, decimal comma",
         {{"currency_sign", "£"}, {"decimal_mark", ","}},
         {"  £12,00\n", "Subtotal: £12,00\n", "VAT (20%): £2,00\n", "TOTAL: £12,00\n"},
         {"12.00"}},
        {"sign after the amount, a negative amount keeps its minus in front",
         {{"currency_sign", "₺"}, {"currency_sign_after", true}, {"campaign_discount", 2},
          {"total", 0}},
         {"Discount: -2.00 ₺\n", "TOTAL: 10.00 ₺\n"},
         {}},
        {"call number under the order number",
         {{"call_number", "42"}},
         {"Order No: A-17\nCall No: 42\nDate: "},
         {}},
        {"cash given and change after the payment",
         {{"cash_given", 20}, {"change", 8}},
         {"Payment: Cash\nCash given: 20.00\nChange: 8.00\n" + std::string(40, '=')},
         {}},
        {"a split part with its amount and method",
         {{"part_number", 2}, {"part_count", 3}, {"part_amount", 4}, {"payment_method", "Card"}},
         {"Part 2/3: 4.00\nPayment: Card\n"},
         {}},
        {"a part without its amount prints no part line",
         {{"part_number", 2}, {"part_count", 3}},
         {},
         {"Part"}},
        {"fixed words replaced, missing ones stay English",
         {{"labels",
           {{"pos_order", "ADİSYON"},
            {"order_no", "Sipariş No"},
            {"total", "TOPLAM"},
            {"thank_you", "Teşekkürler!"},
            {"some_later_word", "x"}}}},
         {"ADİSYON\n", "Sipariş No: A-17\n", "TOPLAM: 12.00\n", "Teşekkürler!\n", "Date: ",
          "Subtotal: "},
         {"POS ORDER", "Thank you!"}},
        {"a kitchen ticket's words", 
         {{"template", "KITCHEN"}, {"labels", {{"kitchen_order", "MUTFAK"}, {"prepare", "HAZIRLA"}}}},
         {"MUTFAK\n", "*** HAZIRLA ***\n"},
         {"KITCHEN ORDER", "PREPARE"}},
    };
    for (const auto& c : cases) {
        std::string out = render(minimal_with(c.patch));
        for (const auto& p : c.present)
            EXPECT_NE(out.find(p), std::string::npos) << c.what << ": missing " << p << "\n" << out;
        for (const auto& a : c.absent)
            EXPECT_EQ(out.find(a), std::string::npos) << c.what << ": unexpected " << a;
    }

    // Labels that are there but empty or English reproduce today's stream exactly.
    Json english = load_document("pos_full");
    const std::string before = render(english);
    // "Not" is the built-in word for the note line, as the wrapping test's "  Not: " also shows,
    // so these three labels change nothing.
    english["labels"] = {{"pos_order", "POS ORDER"}, {"note", "Not"}, {"thank_you", "Thank you!"}};
    EXPECT_EQ(render(english), before);

    // Limits on the added fields are enforced while parsing, before anything is rendered. The
    // label of 65 bytes is one over its limit of 64.
    const std::pair<Json, std::string> refused[] = {
        {{{"labels", {{"total", std::string(65, 'x')}}}},
         "invalid length: label `total` holds more than 64 bytes"},
        {{{"labels", {{"total", 1}}}}, "invalid type: integer `1`, expected a string"},
        {{{"decimal_mark", ""}}, "invalid length: `decimal_mark` must be one character"},
        {{{"paper_columns", 8}}, "invalid value: `paper_columns` below 16"},
        {{{"call_number", std::string(40, '9')}},
         "invalid length: `call_number` holds more than 32 bytes"},
    };
    for (const auto& [patch, error] : refused) {
        auto parsed = OrderReceipt::from_json(minimal_with(patch));
        ASSERT_FALSE(parsed.has_value()) << error;
        EXPECT_EQ(parsed.error(), error);
    }
}

// With the paper's columns given, no printed line runs past them: a long note wraps at a blank and
// keeps its indent; a word longer than the paper is cut; separator lines take the columns, at the
// size they are printed in. Without them, the same long line goes out whole, as always.
TEST(ReceiptAdditions, WrapsLongLinesToThePaper) {
    const std::string note =
        "ALLERGY: Peanuts, Tree nuts, Sesame, Milk, Crustaceans, no dressing on the side please";
    Json doc = minimal_with({{"items",
                              {{{"name", std::string(50, 'W')},
                                {"quantity", 1},
                                {"price", 12},
                                {"notes", note}}}},
                             {"banner", "No. 7"},
                             {"title_font_scale", 2}});
    // Rendered before paper_columns is set, so the same document serves as the unwrapped
    // reference.
    const std::string whole = render(doc);
    EXPECT_NE(whole.find("  Not: " + note + "\n"), std::string::npos);

    doc["paper_columns"] = 32;
    const std::string wrapped = render(doc);
    // "  Not: ALLERGY: Peanuts, Tree" is 29 characters and " nuts," would make 35, so the line
    // breaks there. Continuation lines repeat the two-blank indent, and it counts towards the 32.
    EXPECT_NE(wrapped.find("  Not: ALLERGY: Peanuts, Tree\n"
                           "  nuts, Sesame, Milk,\n"
                           "  Crustaceans, no dressing on\n"
                           "  the side please\n"),
              std::string::npos)
        << wrapped;
    // The name of 50 letters has no blank to break at, so it is cut after 32; the remaining 18
    // share their line with the quantity.
    EXPECT_NE(wrapped.find(std::string(32, 'W') + "\n" + std::string(18, 'W') + " x1\n"),
              std::string::npos);
    // The title's rules at double size take half the columns; the body's all of them.
    EXPECT_NE(wrapped.find("\x1d\x21\x11" + std::string(16, '=') + "\nNo. 7\n"), std::string::npos);
    EXPECT_NE(wrapped.find("\n" + std::string(32, '-') + "\n"), std::string::npos);
    // Walks the stream line by line; bytes after the last newline are not measured.
    std::size_t start = 0;
    while (start < wrapped.size()) {
        auto end = wrapped.find('\n', start);
        if (end == std::string::npos) break;
        std::string line = wrapped.substr(start, end - start);
        // Text after the last command byte of the line.
        auto last_command = line.find_last_of("\x1b\x1d");
        // Skips the command byte and the two bytes after it, so only printed text is counted.
        if (last_command != std::string::npos) line = line.substr(last_command + 3);
        // The size is in bytes, which equals columns only while the text is plain ASCII.
        EXPECT_LE(line.size(), 32u) << line;
        start = end + 1;
    }
}
