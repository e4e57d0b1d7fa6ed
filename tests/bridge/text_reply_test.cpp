// Commands that write their result as JSON text themselves: the text transports splice it in
// as it is, the document road still gets the document.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <set>

#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"

using namespace qrn;

namespace {

// "1.50" is text no dump would write: seeing it in a reply proves the text went through as is.
const Command kTextProbe[] = {
    {"listing", RunOn::Task, [](Call&) -> Result<Json> { return Json::parse(R"([1.5,"ü"])"); },
     [](Call&) -> Result<std::string> { return std::string(R"([1.50,"ü"])"); }},
    {"listing_fails", RunOn::Task, [](Call&) -> Result<Json> { return fail("no rows"); },
     [](Call&) -> Result<std::string> { return fail("no rows"); }},
    {"listing_throws", RunOn::MainThread, [](Call&) -> Result<Json> { return nullptr; },
     [](Call&) -> Result<std::string> { throw std::runtime_error("boom"); }},
    {"document_only", RunOn::Task,
     [](Call& c) -> Result<Json> {
         // A missing `value` leaves the lambda here with the error that becomes the reply. The
         // integer 2 is read as a double, which is why the expected text is `{"b":2.0}`.
         auto b = QRN_TRY(c.arg<double>("value"));
         return Json{{"b", b}};
     }},
};

// Each test gets its own runtime, registry and dispatcher. The dispatcher is built from the other
// two, so it must stay declared after them, which also destroys it first.
struct TextReplyTest : testing::Test {
    Runtime runtime{1, 2};
    StateRegistry states;
    Dispatcher dispatcher{kTextProbe, states, runtime};

    // Turns the callback form into a blocking call. Capturing the local promise by reference works
    // because `get()` doesn't return before the callback has set it; a callback that never ran
    // would block here for good.
    Result<std::string> call_text(const std::string& name, const Json& args) {
        std::promise<Result<std::string>> done;
        dispatcher.dispatch_text(name, args, "",
                                 [&](Result<std::string> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }
};

}  // namespace

// Sends each command through `dispatch_text` and `call_inline_text` and expects the same answer
// from both, for commands with and without a text function of their own.
TEST_F(TextReplyTest, TextRoadAndDocumentRoad) {
    struct Case {
        const char* command;
        Json args;
        const char* text;  // expected text, or nullptr when an error is expected
        const char* error;
    } cases[] = {
        {"listing", Json::object(), R"([1.50,"ü"])", nullptr},
        {"listing_fails", Json::object(), nullptr, "no rows"},
        {"listing_throws", Json::object(), nullptr, "command listing_throws failed: boom"},
        {"document_only", {{"value", 2}}, R"({"b":2.0})", nullptr},
        {"document_only", Json::object(), nullptr,
         "invalid args `value` for command `document_only`: command document_only missing "
         "required key value"},
        {"missing", Json::object(), nullptr, "command missing not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The braced list makes both calls before the first result is checked.
        for (auto r :
             {call_text(c.command, c.args), dispatcher.call_inline_text(c.command, c.args)}) {
            // A null `text` selects the error branch, so each case fills exactly one of `text` and
            // `error`.
            if (c.text) {
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(*r, c.text);
            } else {
                ASSERT_FALSE(r) << *r;
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
    // The document road keeps calling `run`.
    EXPECT_EQ(dump_json(*dispatcher.call_inline("listing", Json::object())), R"([1.5,"ü"])");
}

// An id may be any JSON value and comes back as it was sent, here a string, an object and a
// number. Each reply carries either `ok` or `error`.
TEST_F(TextReplyTest, HeadlessLinesCarryTheTextAsItIs) {
    const std::string input =
        "{\"id\":\"a\",\"cmd\":\"listing\"}\n"
        "{\"id\":{\"n\":[1]},\"cmd\":\"document_only\",\"args\":{\"value\":0.5}}\n"
        "{\"id\":3,\"cmd\":\"listing_fails\"}\n";
    // The stream reads straight from `input`, which must outlive it. Mode "r" writes nothing, so
    // casting away const is harmless.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    // Replies may come from several threads and in any order: the lock guards the container, and
    // the multiset ignores order but still shows a line sent twice.
    std::mutex m;
    std::multiset<std::string> lines;
    serve_json_lines(dispatcher, in, [&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace(line);
    });
    std::fclose(in);
    // Read without the lock, so this relies on `serve_json_lines` having delivered all replies by
    // the time it returns.
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         R"({"id":"a","ok":[1.50,"ü"]})",
                         R"({"id":{"n":[1]},"ok":{"b":0.5}})",
                         R"({"id":3,"error":"no rows"})",
                     }));
}
