/*
 * Tests the path of a command from its name and JSON arguments to its reply. Most tests use the
 * small probe table kProbe, whose handlers echo an argument, record their thread, throw, sleep or
 * ask for managed state; others use the real command table. The BridgeTest fixture ties a table, a
 * state registry and a runtime together in a Dispatcher, and its call() turns the callback into a
 * plain return value. The headless tests feed request lines from memory through serve_json_lines
 * to the same dispatcher and match replies by id, as they may arrive in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/station_package.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"
#include "printing/printer_output.hpp"

using namespace qrn;

namespace {

// Returns the converted argument, so a test sees exactly what the conversion to T produced. When
// conversion fails, QRN_TRY leaves the function with the error, which becomes the reply.
// StationPackage takes its own branch because it is turned into JSON through to_json().
template <class T>
Result<Json> echo(Call& c) {
    auto v = QRN_TRY(c.arg<T>("value"));
    if constexpr (std::is_same_v<T, StationPackage>)
        return v.to_json();
    else
        return Json(v);
}

// The text "not given" stands for an empty optional, which both a missing key and a null produce.
// A value of the wrong type is still an error and not treated as absent.
template <class T>
Result<Json> echo_optional(Call& c) {
    auto v = QRN_TRY(c.optional_arg<T>("value"));
    return v ? Json(*v) : Json("not given");
}

// Set by the on_main handler, so that a test can compare the thread it ran on with its own.
std::atomic<std::thread::id> g_main_ran_on;

const Command kProbe[] = {
    {"text", RunOn::Task, echo<std::string>},
    {"flag", RunOn::Task, echo<bool>},
    {"u8", RunOn::Task, echo<std::uint8_t>},
    {"u16", RunOn::Task, echo<std::uint16_t>},
    {"u32", RunOn::Task, echo<std::uint32_t>},
    {"u64", RunOn::Task, echo<std::uint64_t>},
    {"i64", RunOn::Task, echo<std::int64_t>},
    {"number", RunOn::Task, echo<double>},
    {"bytes", RunOn::Task, echo<std::vector<std::uint8_t>>},
    {"record", RunOn::Task, echo<StationPackage>},
    {"value", RunOn::Task, echo<Json>},
    {"opt_text", RunOn::Task, echo_optional<std::string>},
    {"opt_i64", RunOn::Task, echo_optional<std::int64_t>},
    {"two", RunOn::Task,
     [](Call& c) -> Result<Json> {
         // The second argument is not looked at until the first has been converted, so a call with
         // both wrong reports only the first.
         auto a = QRN_TRY(c.arg<std::string>("first"));
         auto b = QRN_TRY(c.arg<std::uint16_t>("second"));
         return a + std::to_string(b);
     }},
    {"on_main", RunOn::MainThread,
     [](Call&) -> Result<Json> {
         g_main_ran_on = std::this_thread::get_id();
         return nullptr;
     }},
    {"throws", RunOn::Task, [](Call&) -> Result<Json> { throw std::runtime_error("boom"); }},
    {"slow", RunOn::Task,
     [](Call&) -> Result<Json> {
         // Long enough for the headless test to reach the end of its input while this call is
         // still running.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return "done";
     }},
    {"needs_state", RunOn::Task,
     [](Call& c) -> Result<Json> {
         // The state is looked up when the command runs, not when the dispatcher is built, so the
         // same command can fail first and succeed once the state is managed.
         auto s = QRN_TRY(c.state<StationPackage>("db"));
         return s->id;
     }},
};

// The dispatcher is given the registry and the runtime, so it is declared after them and destroyed
// before them. Each test gets a new fixture, so state managed in one test is not seen by another.
struct BridgeTest : testing::Test {
    Runtime runtime{1, 4};
    StateRegistry states;
    Dispatcher dispatcher{kProbe, states, runtime};

    // Waits for the reply, which keeps the promise captured by reference alive until it is set. It
    // also works for main-thread commands: their callback has already run when dispatch returns,
    // so get() finds the value ready.
    Result<Json> call(const std::string& name, const std::string& args_json) {
        std::promise<Result<Json>> done;
        dispatcher.dispatch(name, Json::parse(args_json), "",
                            [&](Result<Json> r) { done.set_value(r); });
        return done.get_future().get();
    }
};

}  // namespace

TEST_F(BridgeTest, ArgumentTableAcrossJsonTypes) {
    // Each row sets either ok_json or error. A wrong JSON type gives "invalid type", while an
    // integer outside the range gives "invalid value": 255 fits u8 and 256 does not. For i64,
    // 9223372036854775808 is one above the maximum and is refused, but the same number with a
    // minus sign is exactly the minimum and passes. An integer is accepted for a double and comes
    // back as 3.0. Unknown keys are ignored, in the arguments as well as in a record.
    struct Case {
        const char* command;
        const char* args;
        const char* ok_json;  // expected result, or nullptr when an error is expected
        const char* error;
    } cases[] = {
        {"text", R"({"value":"a"})", R"("a")", nullptr},
        {"text", R"({})", nullptr,
         "invalid args `value` for command `text`: command text missing required key value"},
        {"text", R"({"value":null})", nullptr,
         "invalid args `value` for command `text`: invalid type: null, expected a string"},
        {"text", R"({"value":5})", nullptr,
         "invalid args `value` for command `text`: invalid type: integer `5`, expected a string"},
        {"flag", R"({"value":"true"})", nullptr,
         "invalid args `value` for command `flag`: invalid type: string \"true\", expected a "
         "boolean"},
        {"flag", R"({"value":false})", "false", nullptr},
        {"u8", R"({"value":255})", "255", nullptr},
        {"u8", R"({"value":256})", nullptr,
         "invalid args `value` for command `u8`: invalid value: integer `256`, expected u8"},
        {"u16", R"({"value":70000})", nullptr,
         "invalid args `value` for command `u16`: invalid value: integer `70000`, expected u16"},
        {"u16", R"({"value":"abc"})", nullptr,
         "invalid args `value` for command `u16`: invalid type: string \"abc\", expected u16"},
        {"u32", R"({"value":4294967296})", nullptr,
         "invalid args `value` for command `u32`: invalid value: integer `4294967296`, expected "
         "u32"},
        {"u64", R"({"value":-1})", nullptr,
         "invalid args `value` for command `u64`: invalid value: integer `-1`, expected u64"},
        {"i64", R"({"value":9223372036854775808})", nullptr,
         "invalid args `value` for command `i64`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        {"i64", R"({"value":-9223372036854775808})", "-9223372036854775808", nullptr},
        {"number", R"({"value":3})", "3.0", nullptr},
        {"number", R"({"value":"3"})", nullptr,
         "invalid args `value` for command `number`: invalid type: string \"3\", expected f64"},
        {"bytes", R"({"value":[0,255]})", "[0,255]", nullptr},
        {"bytes", R"({"value":[1,-1]})", nullptr,
         "invalid args `value` for command `bytes`: invalid value: integer `-1`, expected u8"},
        {"record", R"({"value":{"id":"k","mode":"kitchen","extra":1}})",
         R"({"id":"k","mode":"kitchen","channel":"","productName":"","title":""})", nullptr},
        {"record", R"({"value":{"mode":"kitchen"}})", nullptr,
         "invalid args `value` for command `record`: missing field `id`"},
        {"record", R"({"value":{"id":1,"mode":"kitchen"}})", nullptr,
         "invalid args `value` for command `record`: invalid type: integer `1`, expected a string"},
        {"value", R"({"value":{"b":1,"a":[null]}})", R"({"b":1,"a":[null]})", nullptr},
        {"value", R"({})", nullptr,
         "invalid args `value` for command `value`: command value missing required key value"},
        {"opt_text", R"({})", R"("not given")", nullptr},
        {"opt_text", R"({"value":null})", R"("not given")", nullptr},
        {"opt_text", R"({"value":7})", nullptr,
         "invalid args `value` for command `opt_text`: invalid type: integer `7`, expected a "
         "string"},
        {"opt_i64", R"({"value":1e30})", nullptr,
         "invalid args `value` for command `opt_i64`: invalid type: floating point `1e+30`, "
         "expected i64"},
        // Parameters are read in order: the first failure is the one reported.
        {"two", R"({"second":"x"})", nullptr,
         "invalid args `first` for command `two`: command two missing required key first"},
        {"two", R"({"first":"a","second":70000})", nullptr,
         "invalid args `second` for command `two`: invalid value: integer `70000`, expected u16"},
        {"two", R"({"first":"a","second":7,"unknown":true})", R"("a7")", nullptr},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        if (c.ok_json) {
            ASSERT_TRUE(r.has_value()) << r.error();
            // Compares text rather than Json values, so that 3.0 differs from 3 and the order of
            // object keys counts.
            EXPECT_EQ(dump_json(*r), c.ok_json);
        } else {
            ASSERT_FALSE(r.has_value()) << dump_json(*r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(BridgeTest, DispatchRules) {
    // Names must match exactly: neither a shortened name nor a different case finds the text
    // command.
    EXPECT_EQ(call("tex", "{}").error(), "command tex not found");
    EXPECT_EQ(call("Text", "{}").error(), "command Text not found");

    // Main-thread commands run inside dispatch, on the caller's thread; tasks never do.
    bool replied = false;
    // A plain bool is enough here, because the callback runs on this thread before dispatch
    // returns.
    dispatcher.dispatch("on_main", Json::object(), "", [&](Result<Json>) { replied = true; });
    EXPECT_TRUE(replied);
    EXPECT_EQ(g_main_ran_on.load(), std::this_thread::get_id());

    std::promise<std::thread::id> task_thread;
    dispatcher.dispatch("text", Json{{"value", "x"}}, "",
                        [&](Result<Json>) { task_thread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(task_thread.get_future().get(), std::this_thread::get_id());

    // An exception thrown in a handler ends up as an error reply that carries its text and the
    // command name.
    EXPECT_EQ(call("throws", "{}").error(), "command throws failed: boom");
    EXPECT_EQ(call("needs_state", "{}").error(), "state not managed for field `db`");
    states.manage(std::make_shared<StationPackage>(StationPackage::manager()));
    EXPECT_EQ(*call("needs_state", "{}"), "manager");
}

TEST_F(BridgeTest, RealTableKnowsItsNamesAndIgnoresExtraKeys) {
    Dispatcher real(command_table(), states, runtime);
    EXPECT_EQ(*real.call_inline("get_app_version", Json{{"unused", 1}}), "1.2.20");
    EXPECT_EQ(real.call_inline("get_app_versio", Json::object()).error(),
              "command get_app_versio not found");
    std::set<std::string_view> names;
    // insert() reports false in second for a name already in the set, so this fails on a duplicate
    // and prints it.
    for (const auto& c : command_table()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

namespace {

// Runs the transport over the given text and returns the parsed replies. Callbacks can come from
// several threads, hence the lock around push_back. The vector is read without it after
// serve_json_lines returns, which relies on that call waiting for the replies still outstanding.
std::vector<Json> serve(Dispatcher& d, const std::string& input) {
    // The const_cast only satisfies the signature of fmemopen: the stream is opened for reading,
    // so the text is not changed. input must outlive the stream.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    std::mutex m;
    std::vector<Json> replies;
    serve_json_lines(d, in, [&](std::string_view line) {
        std::lock_guard lock(m);
        replies.push_back(Json::parse(line));
    });
    std::fclose(in);
    return replies;
}

// Gives the first reply with this id, or null if there is none. The pointer refers into the vector
// and lasts only as long as it does. Reading a key of a const Json requires it to exist, so every
// reply must carry an id, even a null one.
const Json* find_id(const std::vector<Json>& replies, const Json& id) {
    for (const auto& r : replies)
        if (r["id"] == id) return &r;
    return nullptr;
}

}  // namespace

TEST_F(BridgeTest, HeadlessLinesMalformedRequestsAndEndOfInput) {
    auto replies = serve(dispatcher,
                         "{\"id\":1,\"cmd\":\"slow\"}\n"
                         "not json\n"
                         "\n"
                         "[1,2]\n"
                         "{\"id\":\"b\",\"args\":{}}\n"
                         "{\"id\":\"c\",\"cmd\":\"text\",\"args\":[1]}\n"
                         "{\"id\":{\"k\":[1]},\"cmd\":\"text\",\"args\":{\"value\":\"ok\"}}\n"
                         "{\"id\":4,\"cmd\":\"nope\"}");  // last line without a line end
    // Eight lines go in and seven replies come out, because the blank line is skipped without an
    // answer.
    ASSERT_EQ(replies.size(), 7u);
    // The slow call in flight still answered before the transport returned.
    ASSERT_NE(find_id(replies, 1), nullptr);
    EXPECT_EQ((*find_id(replies, 1))["ok"], "done");
    // Two lines yield no id to send back, the unparsable one and the array, so their replies carry
    // null. The request without cmd is malformed too, but its id is readable and is returned.
    int nulls = 0;
    for (const auto& r : replies)
        if (r["id"].is_null()) {
            ++nulls;
            EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid request: ")) << r;
        }
    EXPECT_EQ(nulls, 2);
    EXPECT_EQ((*find_id(replies, "b"))["error"], "invalid request: missing field `cmd`");
    EXPECT_TRUE(
        (*find_id(replies, "c"))["error"].get<std::string>().starts_with("invalid request: "));
    // The braces build the object {"k":[1]}: an id may be a structured value and comes back
    // unchanged.
    EXPECT_EQ((*find_id(replies, Json{{"k", {1}}}))["ok"], "ok");
    EXPECT_EQ((*find_id(replies, 4))["error"], "command nope not found");
    // The exact text shows that id precedes error and that the reply has no other key.
    EXPECT_EQ(dump_json(*find_id(replies, 4)), R"({"id":4,"error":"command nope not found"})");
}

// Clearing the printer-name cache is one of the three calls answered on the dispatcher's own
// thread.
TEST_F(BridgeTest, ResetPrinterCacheAnswersOnTheCallersThread) {
    states.manage(std::make_shared<PrinterCache>());
    Dispatcher real(command_table(), states, runtime);
    std::promise<std::thread::id> answered_on;
    real.dispatch("reset_printer_cache", Json::object(), "", [&](Result<Json> r) {
        EXPECT_TRUE(r.has_value());
        answered_on.set_value(std::this_thread::get_id());
    });
    // If the reply came from another thread, get() would still wait for it and the comparison
    // would fail, so the test does not depend on timing.
    EXPECT_EQ(answered_on.get_future().get(), std::this_thread::get_id());
}
