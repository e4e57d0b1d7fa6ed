/*
 * Checks the small shared helpers for time stamps, random ids, text clean-up and typed JSON
 * reading. Most tests run a table of inputs against exact expected strings, so a change in wording
 * or digit count fails them. The JSON tests go through readers that give either a value or an
 * error text; `as_text` brings their differing value types to one form, so that a single table can
 * hold them all.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

using namespace qrn;
using namespace std::chrono;

// Fractions are written in groups of three digits: none, 3, 6 or 9. So 120 ms keeps its last zero
// as `.120`, and 5 µs becomes `.000005`.
TEST(Rfc3339, UsesFewestExactFractionDigitsAndPlusZeroOffset) {
    auto base = sys_days{2024y / 5 / 1} + 10h + 2min + 3s;
    struct Case {
        system_clock::duration extra;
        const char* text;
    } cases[] = {
        {nanoseconds(0), "2024-05-01T10:02:03+00:00"},
        {milliseconds(120), "2024-05-01T10:02:03.120+00:00"},
        {microseconds(5), "2024-05-01T10:02:03.000005+00:00"},
        {nanoseconds(7), "2024-05-01T10:02:03.000000007+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(system_clock::time_point(base + c.extra)), c.text);
    // This moment lies half a second before the epoch, so its count is negative. The second must
    // be rounded down, not towards zero: -0.5 s is second -1 plus 500 ms, which gives
    // 23:59:59.500.
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(sys_days{1969y / 12 / 31} + 23h + 59min + 59s +
                                                   milliseconds(500))),
              "1969-12-31T23:59:59.500+00:00");
}

TEST(Uuid, VersionFourLowerCaseAndDistinct) {
    // The fixed 4 is the version digit. The digit after the next dash holds the variant, whose top
    // bits are 10, so only 8, 9, a and b can stand there.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a full count means that no id came twice.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
    EXPECT_EQ(utf8_lossy("açık ✓"), "açık ✓");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // `\xFF` escape.
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("x\xE2\x9C"), "x\xEF\xBF\xBD");
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
    EXPECT_EQ(trim("\r\n  text \t\n"), "text");
    // Quotes inside the text are doubled, but no quotes are put around it; that is left to the
    // caller.
    EXPECT_EQ(ps_quote("O'Brien's"), "O''Brien''s");
}

namespace {
// Passes an error on unchanged and turns a value into text. A container gives its element count,
// so `[0,255,7]` reads as "3".
template <class T>
Result<std::string> as_text(const Result<T>& r) {
    if (!r) return fail(r.error());
    // Must come before the integral branch, as bool is an integral type too and would print as 1
    // or 0.
    if constexpr (std::is_same_v<T, bool>)
        return std::string(*r ? "true" : "false");
    else if constexpr (std::is_integral_v<T>)
        return std::to_string(*r);
    else
        return std::to_string(r->size());
}
}  // namespace

// A value of the wrong kind is an "invalid type"; an integer that doesn't fit is an "invalid
// value". 70000 is above the u16 limit of 65535, so it gets the second text, while 1.5 gets the
// first.
TEST(JsonReader, TypeErrorsNameTheValueAndTheExpectedType) {
    struct Case {
        const char* json;
        Result<std::string> (*read)(const Json&);
        const char* expected;
    };
    // Doesn't use `as_text`, which would give the length of the string instead of the string.
    auto str = [](const Json& j) -> Result<std::string> { return read_json<std::string>(j); };
    auto u8 = [](const Json& j) { return as_text(read_json<std::uint8_t>(j)); };
    auto u16 = [](const Json& j) { return as_text(read_json<std::uint16_t>(j)); };
    auto u64 = [](const Json& j) { return as_text(read_json<std::uint64_t>(j)); };
    auto i64 = [](const Json& j) { return as_text(read_json<std::int64_t>(j)); };
    auto boolean = [](const Json& j) { return as_text(read_json<bool>(j)); };
    auto bytes = [](const Json& j) { return as_text(read_json<std::vector<std::uint8_t>>(j)); };
    Case cases[] = {
        {R"("abc")", u16, "invalid type: string \"abc\", expected u16"},
        {"70000", u16, "invalid value: integer `70000`, expected u16"},
        {"-1", u64, "invalid value: integer `-1`, expected u64"},
        {"256", u8, "invalid value: integer `256`, expected u8"},
        {"1.5", u16, "invalid type: floating point `1.5`, expected u16"},
        {"18446744073709551615", i64,
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"null", str, "invalid type: null, expected a string"},
        {"5", str, "invalid type: integer `5`, expected a string"},
        {"\"true\"", boolean, "invalid type: string \"true\", expected a boolean"},
        {"{}", str, "invalid type: map, expected a string"},
        {"[1,300]", bytes, "invalid value: integer `300`, expected u8"},
        {"\"ab\"", bytes, "invalid type: string \"ab\", expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = c.read(Json::parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.expected) << c.json;
    }
    // Values built in code are signed integers inside the document: the same limits apply.
    EXPECT_EQ(u8(Json(300)).error(), "invalid value: integer `300`, expected u8");
    // From here on values inside or exactly on the limits must be accepted, including the lowest
    // i64 and the highest u64.
    EXPECT_EQ(*u8(Json(200)), "200");
    EXPECT_EQ(*u16(Json::parse("65535")), "65535");
    EXPECT_EQ(*i64(Json::parse("-9223372036854775808")), "-9223372036854775808");
    EXPECT_EQ(*u64(Json::parse("18446744073709551615")), "18446744073709551615");
    EXPECT_EQ(*bytes(Json::parse("[0,255,7]")), "3");
}

TEST(JsonReader, RecordsReportMissingFieldsAndKeepKeyOrder) {
    Json j = Json::parse(R"({"b": 1, "a": 2})");
    auto reader = ObjectReader::open(j, "struct Thing");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->required<std::string>("name").error(), "missing field `name`");
    EXPECT_EQ(*reader->or_default<std::string>("absent"), "");
    // An absent optional field is a success that holds no value, not an error.
    EXPECT_FALSE(reader->optional<int>("absent")->has_value());
    EXPECT_EQ(ObjectReader::open(Json::array(), "struct Thing").error(),
              "invalid type: sequence, expected struct Thing");
    // "b" stays ahead of "a", so keys keep the order of the input and aren't sorted.
    EXPECT_EQ(dump_json(j), R"({"b":1,"a":2})");
}
