// The order listing written straight as text must be the very bytes of the dumped document,
// errors included, whatever the stored rows hold.

#include <gtest/gtest.h>

#include "store/json_text.hpp"
#include "store/orders.hpp"
#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// A stored items list in the host's own shape, with text that needs escaping.
std::string host_items_text() {
    // The first item sets most of the optional fields. The second leaves most unset and goes to
    // the edges of the numbers: 4294967295 is the largest 32-bit quantity, and 1e-7 and 1e300 need
    // an exponent when written.
    store::OrderItem a;
    a.product_id = "p-1";
    a.quantity = 2;
    // Covers a quote, a backslash, a newline, a tab, a control character and DEL. The space after
    // `\x01` matters, as a hex escape in C++ runs on over every hex digit that follows, and the
    // `d` of `del` is one.
    a.notes = "say \"hi\"\\ then\n\ttab \x01 del\x7f";
    a.modifications = {"no onions", "Çiğ köfte 🌯"};
    a.product_name = "Margherita";
    a.unit_price = 8.75;
    a.line_total = 17.5;
    a.pizza_ingredients = Json{{"cheese", "extra"}, {"list", {1, 2.5, true, nullptr, {{"x", ""}}}}};
    store::OrderItem b;
    b.product_id = "p-2";
    b.quantity = 4294967295u;
    b.unit_price = 1e-7;
    b.line_total = 1e300;
    b.removed_inventory_items = Json::array({-3, 0.1, "ş"});
    return dump_json(Json::array({a.to_json(), b.to_json()}));
}

// Changes one value in the text without dumping the whole again, so that spellings a dump would
// not produce, such as `1E2` or `-0`, stay as given. The field must be present in the first item,
// since the first match of its key is used.
std::string item_with(const std::string& field, const std::string& value) {
    std::string text = host_items_text();
    // The first item's value of `field`, replaced by `value` (raw JSON text).
    auto key = "\"" + field + "\":";
    auto at = text.find(key) + key.size();
    // The old value's length is found by parsing it and dumping it again. This works because the
    // text came from the dumper: quantity 2 dumps to one byte, and exactly that byte is replaced.
    auto parsed = Json::parse(text)[0][field].dump();
    return text.replace(at, parsed.size(), value);
}

// Writes the row directly, as the create command would rebuild the items text and refuse some of
// the shapes tested here. The values are bound, so quotes in them need no SQL escaping.
void insert_order(StoreFixture& f, const std::string& id, const std::string& items,
                  const std::string& created_at) {
    auto conn = f.db->acquire_writer().value();
    auto stmt = conn->prepare(
                        "INSERT INTO orders (id, order_number, table_number, customer_name, "
                        "items, total, status, created_at, updated_at) VALUES "
                        "(?1, ?2, 7, 'Ayşe', ?3, 21.75, 'ready', ?4, 'u')")
                    .value();
    stmt.bind(1, id).bind(2, "N-" + id).bind(3, items).bind(4, created_at);
    ASSERT_TRUE(stmt.run());
}

// Both roads over the same rows: equal text, or the same error.
void expect_same_listing(StoreFixture& f, const std::string& label) {
    SCOPED_TRACE(label);
    auto document = store::get_orders(*f.db);
    auto text = f.dispatcher.call_inline_text("get_orders", Json::object());
    if (document) {
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, dump_json(*document));
    } else {
        ASSERT_FALSE(text) << *text;
        EXPECT_EQ(text.error(), document.error());
    }
}

}  // namespace

TEST(OrderListingText, ItemsTextsOfEveryShape) {
    const std::string host = host_items_text();
    // Wrapped 3000 times around `[]`, this nests 3001 levels, well past the 512 that a parse
    // accepts.
    std::string deep = "[]";
    for (int i = 0; i < 3000; ++i) deep = "[" + deep + "]";
    // The cases go from spacing and escapes over number spellings to carried values and broken
    // lists. Several sit just past a limit: 4294967296 is one more than 32 bits hold, and
    // 18446744073709551616 one more than 64 bits.
    struct Case {
        const char* name;
        std::string items;
    } cases[] = {
        {"host's own shape", host},
        {"empty list", "[]"},
        {"spaced out", "[ {\"product_id\" : \"p\", \"quantity\":1 } ]\n"},
        {"escaped text the dump writes plainly", item_with("notes", R"("\u00e7\/\ud83d\ude00")")},
        {"lone low surrogate", item_with("notes", R"("\udc00")")},
        {"lone high surrogate", item_with("notes", R"("\ud800x")")},
        {"invalid UTF-8", item_with("notes", "\"a\xC3\x28\"")},
        {"encoded surrogate", item_with("notes", "\"\xED\xA0\x80\"")},
        {"integer price", item_with("unit_price", "8")},
        {"exponent price", item_with("unit_price", "1E2")},
        {"price beyond double", item_with("unit_price", "1e400")},
        {"price below double", item_with("unit_price", "1e-400")},
        {"negative zero price", item_with("line_total", "-0.0")},
        {"quantity -0", item_with("quantity", "-0")},
        {"quantity beyond 32 bits", item_with("quantity", "4294967296")},
        {"quantity float", item_with("quantity", "2.0")},
        {"quantity text", item_with("quantity", "\"2\"")},
        {"modifications null", item_with("modifications", "null")},
        {"modifications with a number", item_with("modifications", "[\"a\",1]")},
        {"carried big numbers",
         item_with("pizza_ingredients",
                   "[18446744073709551615,18446744073709551616,-9223372036854775808,"
                   "-9223372036854775809,-0,1.0,1e22,5e-324]")},
        {"carried repeated key", item_with("pizza_ingredients", R"({"a":1,"b":{"c":2},"a":3})")},
        {"carried keys repeated apart",
         item_with("pizza_ingredients", R"({"a":{"a":1},"b":{"a":2}})")},
        {"carried deep nesting", item_with("customized_inventory_items", deep)},
        {"repeated item key", R"([{"product_id":"p","product_id":"q","quantity":1}])"},
        {"keys in another order", R"([{"quantity":1,"product_id":"p","extra":true}])"},
        {"byte order mark", "\xEF\xBB\xBF" + host},
        {"trailing text", host + " x"},
        {"NUL after the list", host + std::string(1, '\0') + "x"},
        {"not a list", "{}"},
        {"item not an object", "[1]"},
        {"not JSON", "not json"},
        {"empty text", ""},
    };
    StoreFixture f;
    for (const auto& c : cases) {
        f.exec("DELETE FROM orders");
        // The listing runs newest first, so the case row comes before this ordinary one. A text
        // road that left half-written output behind after the odd row would spoil the row that
        // follows.
        insert_order(f, "plain", host, "2024-01-01");
        insert_order(f, "case", c.items, "2024-02-01");
        expect_same_listing(f, c.name);
    }
}

// SQLite keeps a value of another type in a column unless the table is strict, so each column is
// tried with values its reader may not expect.
TEST(OrderListingText, ColumnValuesOfEveryKind) {
    struct Case {
        const char* name;
        const char* update;  // applied to the one stored order
    } cases[] = {
        {"as stored", ""},
        {"text that needs escaping", "customer_name = 'a\"b\\c' || char(10) || char(1) || 'ü'"},
        {"invalid UTF-8 in a column", "customer_name = CAST(X'41FF42C3' AS TEXT)"},
        {"NULL optionals", "customer_name = NULL, table_number = NULL"},
        {"largest table number", "table_number = 4294967295"},
        {"table number beyond 32 bits", "table_number = 4294967296"},
        {"negative table number", "table_number = -1"},
        {"table number as text", "table_number = 'x'"},
        {"whole total", "total = 3"},
        {"huge total", "total = 1.7976931348623157e308"},
        {"total as text", "total = 'x'"},
        {"unknown status", "status = 'Served'"},
        {"status as a number", "status = 5"},
        {"id as a number", "id = 5"},
        {"created_at as a number", "created_at = 2024"},
        {"updated_at as a number", "updated_at = 1"},
    };
    StoreFixture f;
    // Added once, before the loop, because adding the same column again would be an SQL error.
    f.exec("ALTER TABLE orders ADD COLUMN payment_status TEXT");
    for (const auto& c : cases) {
        f.exec("DELETE FROM orders");
        // A fresh row puts `payment_status` back to NULL. Each case is then listed three times,
        // with it as NULL, as text and as a number, which makes 48 comparisons for the 16 cases.
        insert_order(f, "one", host_items_text(), "2024-01-01");
        // An empty change is skipped, since an UPDATE with nothing after SET does not parse.
        if (*c.update) f.exec(std::string("UPDATE orders SET ") + c.update);
        expect_same_listing(f, c.name);
        f.exec("UPDATE orders SET payment_status = 'paid'");
        expect_same_listing(f, std::string(c.name) + ", paid");
        f.exec("UPDATE orders SET payment_status = 12");
        expect_same_listing(f, std::string(c.name) + ", payment status a number");
    }
}

TEST(OrderListingText, EmptyStoreAndTheCommandsTextRoad) {
    StoreFixture f;
    EXPECT_EQ(f.dispatcher.call_inline_text("get_orders", Json::object()).value(), "[]");
    ASSERT_TRUE(
        f.call("create_order_local_first", {{"order",
                                             {{"id", "o-1"},
                                              {"items", {{{"product_id", "p"}, {"quantity", 1}}}},
                                              {"total", 2.5},
                                              {"status", "Pending"}}}}));
    // This row was written by the create command, unlike the rows that the other tests insert by
    // hand.
    expect_same_listing(f, "after a created order");
}

TEST(OrderListingText, HostShapedItemsAreWrittenWithoutTheDocument) {
    // The direct writer takes the host's own items text (and gives it back unchanged); anything
    // that the document would rewrite or reject is left to the document.
    const std::string host = host_items_text();
    // The writer appends to `out`, so it has to start empty for the comparison with the host's
    // text.
    std::string out;
    ASSERT_TRUE(store::json_text::append_canonical_items(out, host));
    EXPECT_EQ(out, host);
    // Each text is one the document would change or refuse. A price of `8` is dumped as `8.0`, the
    // repeated key `a` collapses into one, and `[1]` holds no item object.
    for (const std::string& other :
         {item_with("unit_price", "8"), item_with("modifications", "null"),
          item_with("pizza_ingredients", R"({"a":1,"a":2})"), item_with("quantity", "-0"),
          item_with("notes", R"("\udc00")"), std::string("[1]"), host + std::string(1, '\0')}) {
        // Nothing is promised here about `out` after a refusal, so it is emptied before the next
        // try.
        out.clear();
        EXPECT_FALSE(store::json_text::append_canonical_items(out, other)) << other;
    }
}

TEST(OrderListingText, ItemsNestedPastTheLimitFailTheListingWithTheParseError) {
    StoreFixture f;
    // The brackets balance, so the depth of 100000 is the one thing wrong with this text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    insert_order(f, "deep", item_with("pizza_ingredients", deep), "2024-02-01");
    auto text = f.dispatcher.call_inline_text("get_orders", Json::object());
    auto document = f.call("get_orders");
    ASSERT_FALSE(text);
    ASSERT_FALSE(document);
    // Just the start and the end of the message are compared; the position in between depends on
    // where in the text the limit is reached.
    EXPECT_TRUE(text.error().starts_with(
        "Failed to parse order items: [json.exception.parse_error.101] parse error at line 1"))
        << text.error();
    EXPECT_TRUE(text.error().ends_with("nesting deeper than 512 levels")) << text.error();
    EXPECT_EQ(document.error(), text.error());
}

// The newest row is far larger than the rest: its size times the row count is no way to size
// the listing.
TEST(OrderListingText, ALargeNewestOrderAmongManySmallOnesIsListed) {
    StoreFixture f;
    // One recursive statement makes the 100000 rows, counting i up from 1, which is far quicker
    // than as many create commands. The ids and order numbers contain i and so stay distinct.
    f.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO orders (id, order_number, items, total, status, created_at, updated_at) "
        "SELECT 'small-' || i, 'N-' || i, '[]', 1.5, 'served', '2024-01-01', 'u' FROM n");
    store::OrderItem big;
    big.product_id = "p";
    big.quantity = 1;
    // The note alone is 3 MiB, or 3145728 bytes. Taken as the size of each of the 100001 rows,
    // that would ask for about 315 GB.
    big.notes = std::string(3 * 1024 * 1024, 'n');
    insert_order(f, "big", dump_json(Json::array({big.to_json()})), "2024-02-01");

    auto text = f.dispatcher.call_inline_text("get_orders", Json::object());
    ASSERT_TRUE(text) << text.error();
    auto listing = Json::parse(*text);
    ASSERT_EQ(listing.size(), 100001u);
    // The big order has the later creation time, so it must come first.
    EXPECT_EQ(listing[0]["id"], "big");
    EXPECT_EQ(listing[0]["items"][0]["notes"].get_ref<const std::string&>().size(),
              big.notes->size());
}

TEST(JsonText, StringsAreTheDumpersBytesWhereverTheEscapesFall) {
    // Specials before, across and after the eight-byte words the writer scans.
    const std::string specials[] = {"\"",   "\\", "\n",     "\x01", "\x1f",
                                    "\x7f", "é",  "ğ🌯", "\xff", "\xc3"};
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    // The list mixes characters with a short escape, control characters, DEL, multi-byte text and
    // two bytes that are invalid UTF-8. `\xc3` opens a two-byte character that here is followed by
    // a plain letter or by the end.
    for (const auto& special : specials) {
        // Offsets 0 to 17 cover every place in the first two eight-byte words and the start of a
        // third.
        for (std::size_t at = 0; at <= 17; ++at) {
            // The lengths leave the special character last, with one letter after it, with nine
            // after it, which is more than a word, or with all the remaining letters. The longest,
            // 17 + 9, is exactly the 26 letters available.
            for (std::size_t length : {at, at + 1, at + 9, plain.size()}) {
                std::string text = plain.substr(0, length);
                text.insert(std::min(at, text.size()), special);
                // The leading bracket must survive, which shows that the writer appends and does
                // not overwrite.
                std::string out = "[";
                store::json_text::append_string(out, text);
                EXPECT_EQ(out, "[" + dump_json(Json(text))) << at << " " << length;
            }
        }
    }
    std::string every_ascii;
    // Built by pushing characters because the first is NUL, which would end a string made from a
    // literal. The first 32 are control characters, giving four whole words in which every byte
    // needs escaping.
    for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
    std::string out;
    store::json_text::append_string(out, every_ascii + every_ascii);
    EXPECT_EQ(out, dump_json(Json(every_ascii + every_ascii)));
}
