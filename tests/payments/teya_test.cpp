/*
 * Tests the card-service client against HTTP servers on loopback, mostly through the command
 * bridge. A call checks its arguments and the address, gets a bearer token from the caller or from
 * an identity service, then creates or reads a payment request. Fetched tokens are cached for one
 * client at a time and expire by a clock that the tests move. Request counts on the servers show
 * which step a failure stopped at, so many tests end by checking that nothing was sent.
 */
#include "payments/teya.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace std::chrono;

namespace {

// The slash and the space both change under form encoding, to %2F and +, so a secret sent
// unencoded would show in the body. The ending "cret" survives encoding, which lets a later test
// search for either form.
constexpr const char* kSecret = "s/e cret";
// Written out by hand and not built with the encoder under test, so a fault there can't cancel
// itself out. The + signs inside scope are spaces between its entries.
constexpr const char* kFormBody =
    "grant_type=client_credentials&client_id=cid&client_secret=s%2Fe+cret&scope=payment_requests+"
    "payment_requests%2Fid+stores%2Fid%2Fterminals+poslink+default_access";

// Without a value the field is left out altogether, which is how the tests get a token answer that
// states no lifetime.
HttpResponse token_answer(const std::string& token, std::optional<int> expires_in) {
    Json body = {{"access_token", token}, {"token_type", "Bearer"}};
    if (expires_in) body["expires_in"] = *expires_in;
    return {200, body.dump()};
}

// Two identity services and one payment API on loopback, a clock the test moves, and the
// command bridge over a Teya state pointed at them. The sandbox is told apart by a path word.
struct TeyaFixture {
    // Numbers the tokens so that a test can tell a reused token from a newly fetched one. It is
    // atomic because answers are made on the server's side while the test runs.
    std::atomic<int> token_number{0};
    // The server calls whatever function is held here at the time of the request, so a test can
    // replace it after the server has started. It is declared ahead of the server, which is
    // therefore destroyed first and can't call a function that is gone.
    std::function<HttpResponse(const HttpRequest&)> identity_answer = [this](const HttpRequest&) {
        return token_answer("tok-" + std::to_string(++token_number), 3600);
    };
    // The amount's keys are in reverse alphabetical order, so an answer that had been sorted on
    // its way through would be noticed.
    std::function<HttpResponse(const HttpRequest&)> api_answer = [](const HttpRequest&) {
        return HttpResponse{201, R"({"id":"pr-1","status":"NEW","amount":{"b":1,"a":2}})"};
    };
    LoopbackHttpServer identity{[this](const HttpRequest& r) { return identity_answer(r); }};
    LoopbackHttpServer sandbox_identity{
        [](const HttpRequest&) { return token_answer("sbx", 3600); }};
    LoopbackHttpServer api{[this](const HttpRequest& r) { return api_answer(r); }};

    // Shared between the fixture and the clock function inside the Teya state, so the clock keeps
    // a valid counter however long that state lives. Time stands still until advance() is called.
    std::shared_ptr<std::atomic<steady_clock::rep>> now =
        std::make_shared<std::atomic<steady_clock::rep>>(0);
    // The token addresses point at the two loopback services, and "/sandbox" is the word that
    // marks a sandbox address. Both kinds share the API server's host and port, so a path has to
    // tell them apart.
    std::shared_ptr<payments::TeyaState> teya = std::make_shared<payments::TeyaState>(
        payments::TeyaSettings{identity.base_url(), sandbox_identity.base_url(), "/sandbox"},
        [clock = now] { return steady_clock::time_point(steady_clock::duration(clock->load())); });
    Runtime runtime{1, 2};
    StateRegistry states;
    Dispatcher dispatcher{command_table(), states, runtime};

    // Runs after the members are built and before a test can issue a command, which needs the Teya
    // state in the registry.
    TeyaFixture() { states.manage(teya); }

    // The counter is in the steady clock's own ticks, so seconds are converted before they are
    // added.
    void advance(seconds s) { *now += duration_cast<steady_clock::duration>(s).count(); }

    // Valid arguments with an empty access token, so by default a call goes through the client
    // credentials and the token cache.
    Json create_args(Json overrides = Json::object()) const {
        Json args = {{"accessToken", ""},
                     {"baseUrl", api.base_url()},
                     {"storeId", "store-1"},
                     {"terminalId", "term-1"},
                     {"amountMinor", 1250},
                     {"currency", "gbp"},
                     {"merchantReference", "order-7"},
                     {"clientId", "cid"},
                     {"clientSecret", kSecret}};
        // An override may also add a key or set one to null, which stands for an argument passed
        // without a value.
        for (auto& [key, value] : overrides.items()) args[key] = value;
        return args;
    }
    // Names the same client as create_args(), so a create followed by a get can share one cached
    // token.
    Json get_args(Json overrides = Json::object()) const {
        Json args = {{"accessToken", ""},
                     {"baseUrl", api.base_url()},
                     {"paymentRequestId", "pr-1"},
                     {"clientId", "cid"},
                     {"clientSecret", kSecret}};
        for (auto& [key, value] : overrides.items()) args[key] = value;
        return args;
    }
    Result<Json> create(Json overrides = Json::object()) {
        return dispatcher.call_inline("teya_create_payment", create_args(std::move(overrides)));
    }
    Result<Json> get(Json overrides = Json::object()) {
        return dispatcher.call_inline("teya_get_payment", get_args(std::move(overrides)));
    }
    // Needs at least one request to have reached the API, since back() on an empty list is
    // undefined. at() makes a missing header throw instead of passing as empty.
    std::string last_bearer() const { return api.requests().back().headers.at("authorization"); }
};

// A scripted answer and the start and end of the error it must give (the middle is the
// parser's own wording).
struct AnswerCase {
    HttpResponse answer;
    std::string starts;
    std::string ends;
};

// An empty ending matches every text, so rows that care just about the start leave it blank. The
// printed error is cut to 200 characters because some answers run to megabytes.
void expect_failure(const Result<Json>& result, const AnswerCase& c) {
    ASSERT_FALSE(result) << c.starts;
    EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error().substr(0, 200);
    EXPECT_TRUE(result.error().ends_with(c.ends)) << result.error().substr(0, 200);
}

}  // namespace

// Rows with two faults fix the order: a blank store ID is reported before a zero amount, and a
// zero amount before an empty base URL. Blank means empty after trimming, and " / " counts as
// empty too once its slash is removed. The text "12" fails earlier still, when the arguments are
// converted.
TEST(Teya, ChecksArgumentsInOrderBeforeAnyTraffic) {
    TeyaFixture f;
    struct Case {
        Json overrides;
        const char* error;
    } cases[] = {
        {{{"storeId", "  "}, {"amountMinor", 0}}, "Teya store_id and terminal_id are required"},
        {{{"terminalId", ""}}, "Teya store_id and terminal_id are required"},
        {{{"amountMinor", 0}, {"baseUrl", ""}}, "Teya amount_minor must be positive"},
        {{{"amountMinor", -5}}, "Teya amount_minor must be positive"},
        {{{"baseUrl", " / "}}, "Teya base_url is required"},
        {{{"baseUrl", "ftp://pay.example"}}, "Teya base_url must be http(s)"},
        {{{"clientSecret", " "}, {"accessToken", "  "}},
         "Teya access_token or client credentials are required"},
        {{{"clientId", nullptr}}, "Teya access_token or client credentials are required"},
        {{{"amountMinor", "12"}},
         "invalid args `amountMinor` for command `teya_create_payment`: invalid type: string "
         "\"12\", expected i64"},
    };
    for (const auto& c : cases) {
        auto result = f.create(c.overrides);
        ASSERT_FALSE(result) << c.overrides.dump();
        EXPECT_EQ(result.error(), c.error) << c.overrides.dump();
    }
    // The ID is checked ahead of the base URL, which is also empty here.
    auto blank_id = f.get({{"paymentRequestId", " "}, {"baseUrl", ""}});
    ASSERT_FALSE(blank_id);
    EXPECT_EQ(blank_id.error(), "payment_request_id is required");
    EXPECT_EQ(f.identity.request_count() + f.api.request_count(), 0u);
}

// The bearer token and the client secret go only to https:// on Teya's own domains (or a test's
// loopback server). Anything else is refused from the address's text alone: no look-up, no
// connection, not even to the identity service.
TEST(Teya, TokensGoOnlyToTheProvidersDomainsOverHttpsOrToLoopback) {
    // Default settings, so the sandbox domain is the built-in one and not the fixture's path word.
    const payments::TeyaSettings settings;
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://api.teya.com", true},
        {"https://API.Teya.com./", true},
        {"https://teya.com:8443/base", true},
        {"https://api.teya.xyz", true},
        {"http://127.0.0.1:9", true},
        {"https://127.8.9.10", true},
        {"http://[::1]:8080", true},
        {"http://api.teya.com", false},  // the token would cross the network unencrypted
        {"https://evilteya.com", false},
        {"https://teya.com.evil.example", false},
        {"https://api.teya.com@evil.example", false},
        {"https://evil.example/api.teya.com", false},
        {"https://evil.example?teya.xyz", false},
        {"http://localhost:8080", false},  // a name: it would need a look-up
        {"http://10.0.0.5", false},
        {"http://[::ffff:127.0.0.1]", false},
    };
    for (const auto& c : cases) {
        auto base = payments::teya_base_url(c.address, settings);
        EXPECT_EQ(base.has_value(), c.allowed) << c.address;
        // The second condition keeps error() from being called on a result that wrongly holds a
        // value; the line above has already reported that case.
        if (!c.allowed && !base) {
            EXPECT_TRUE(
                base.error().starts_with(std::string("Teya base_url not allowed: ") + c.address))
                << base.error();
        }
    }

    TeyaFixture f;
    // The first name lies under a top-level domain reserved as not existing, and the second
    // address is from a range set aside for documentation, so neither leads to a real service.
    for (const char* address : {"http://card-service.invalid:8080", "https://203.0.113.7"}) {
        auto created = f.create({{"baseUrl", address}});
        ASSERT_FALSE(created);
        // The message names the sandbox word from the settings in use, hence "/sandbox" here where
        // another setup would show its own domain.
        EXPECT_EQ(created.error(),
                  std::string("Teya base_url not allowed: ") + address +
                      " (the card service is reached only over https:// on teya.com or /sandbox, "
                      "or at a loopback address)");
        EXPECT_TRUE(f.get({{"baseUrl", address}}).error().starts_with("Teya base_url not allowed"));
    }
    // The fixture's default arguments carry client credentials, so a zero count on the identity
    // servers shows that the secret stayed put as well as the token.
    EXPECT_EQ(
        f.identity.request_count() + f.sandbox_identity.request_count() + f.api.request_count(),
        0u);
}

TEST(Teya, CreateSendsTheDocumentedRequestAndReturnsTheAnswerUnchanged) {
    TeyaFixture f;
    // A given token (client secret blank) is used as it is, trimmed, with no token request.
    auto first = f.create({{"accessToken", "  given-token "},
                           {"clientSecret", ""},
                           {"currency", " eur "},
                           {"baseUrl", " " + f.api.base_url() + "// "}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(dump_json(*first), R"({"id":"pr-1","status":"NEW","amount":{"b":1,"a":2}})");
    EXPECT_EQ(f.identity.request_count(), 0u);

    auto sent = f.api.requests().back();
    EXPECT_EQ(sent.method, "POST");
    // The base URL was passed with blanks around it and two slashes at its end. Trimming both
    // leaves a single slash before the path.
    EXPECT_EQ(sent.target, "/poslink/v3/payment-requests");
    EXPECT_EQ(sent.headers["authorization"], "Bearer given-token");
    EXPECT_EQ(sent.headers["content-type"], "application/json");
    EXPECT_EQ(sent.headers["accept"], "application/json");
    // Compared as text to pin the field order as well as the values. The currency is trimmed and
    // put in capitals, and the instance ID is the default, since none was passed.
    EXPECT_EQ(
        sent.body,
        R"({"store_id":"store-1","terminal_id":"term-1","requested_amount":{"amount":1250,)"
        R"("currency":"EUR","tip":0},"transaction_type":"SALE","merchant_reference":"order-7",)"
        R"("payment_method":"CARD","epos_instance_id":"quorvane-desktop"})");
    // A version 4 UUID has a 4 at the start of its third group and 8, 9, a or b at the start of
    // its fourth, so other versions fail the match.
    std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(sent.headers["idempotency-key"], uuid_v4));

    // A blank currency falls back to GBP, while the other two values lose the blanks around them.
    ASSERT_TRUE(
        f.create({{"currency", ""}, {"eposInstanceId", " till-2 "}, {"storeId", " store-1 "}}));
    auto second = f.api.requests().back();
    auto body = Json::parse(second.body);
    EXPECT_EQ(body["requested_amount"]["currency"], "GBP");
    EXPECT_EQ(body["epos_instance_id"], "till-2");
    EXPECT_EQ(body["store_id"], "store-1");
    // The key must differ between two payments, otherwise the service could take the second for a
    // repeat of the first.
    EXPECT_NE(second.headers["idempotency-key"], sent.headers["idempotency-key"]);
}

// A token is dropped before its stated end. With 3600 seconds it is reused at 3479 and replaced at
// 3481, which fits a margin of 120. Taking 120 from 100 would leave less than nothing, yet that
// token still serves for about a minute. A missing or negative lifetime is treated like 3600.
TEST(Teya, TokenIsFetchedWithClientCredentialsAndReusedForItsLifetime) {
    struct Case {
        std::optional<int> expires_in;
        seconds reused_until;  // still the first token this long after it was fetched
    } cases[] = {{3600, 3479s}, {100, 59s}, {std::nullopt, 3479s}, {-5, 3479s}};
    for (const auto& c : cases) {
        TeyaFixture f;
        f.identity_answer = [&](const HttpRequest&) {
            // The blanks around the token must be gone by the time it is put in the header, as the
            // next checks show.
            return token_answer(" tok-" + std::to_string(++f.token_number) + " ", c.expires_in);
        };
        ASSERT_TRUE(f.create());
        EXPECT_EQ(f.last_bearer(), "Bearer tok-1");
        f.advance(c.reused_until);
        // A get after a create: both commands draw on the same cache, so this sends no second
        // token request.
        ASSERT_TRUE(f.get());
        EXPECT_EQ(f.last_bearer(), "Bearer tok-1");
        EXPECT_EQ(f.identity.request_count(), 1u);
        // Two seconds carry the clock from one second before the limit to one second past it.
        f.advance(2s);
        ASSERT_TRUE(f.create());
        EXPECT_EQ(f.last_bearer(), "Bearer tok-2");
        EXPECT_EQ(f.identity.request_count(), 2u);
    }

    TeyaFixture f;
    // The ID and secret are trimmed before they are encoded, so the body below equals the one for
    // the plain values.
    ASSERT_TRUE(f.create({{"clientId", " cid "}, {"clientSecret", " s/e cret "}}));
    auto token_request = f.identity.requests().back();
    EXPECT_EQ(token_request.method, "POST");
    EXPECT_EQ(token_request.target, "/oauth/v2/oauth-token");
    EXPECT_EQ(token_request.headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(token_request.headers["accept"], "application/json");
    EXPECT_EQ(token_request.body, kFormBody);
    // The slot holds one client: another client's token replaces it.
    ASSERT_TRUE(f.create({{"clientId", "other"}}));
    // The first client again. Its token was tok-1, but the other client's tok-2 took its place, so
    // a third one is fetched although the clock hasn't moved.
    ASSERT_TRUE(f.create());
    EXPECT_EQ(f.last_bearer(), "Bearer tok-3");
    EXPECT_EQ(f.identity.request_count(), 3u);
}

// The identity service follows from the base URL alone. The sandbox path also stays in the request
// target, ahead of the API path.
TEST(Teya, SandboxBaseUrlsTakeTokensFromTheSandboxIdentityService) {
    TeyaFixture f;
    ASSERT_TRUE(f.create({{"baseUrl", f.api.base_url() + "/sandbox"}}));
    EXPECT_EQ(f.api.requests().back().target, "/sandbox/poslink/v3/payment-requests");
    EXPECT_EQ(f.last_bearer(), "Bearer sbx");
    EXPECT_EQ(f.sandbox_identity.request_count(), 1u);
    EXPECT_EQ(f.identity.request_count(), 0u);

    // A client that the cache doesn't hold forces a fetch, and with the plain base URL it goes to
    // the main identity service.
    ASSERT_TRUE(f.create({{"clientId", "prod"}}));
    EXPECT_EQ(f.last_bearer(), "Bearer tok-1");
    EXPECT_EQ(f.sandbox_identity.request_count(), 1u);
}

// The token must be a text that isn't blank, in an object: a number, blanks or a list all count as
// missing. The last row is 2 MiB of spaces, refused for its size before it is parsed.
TEST(Teya, TokenFailuresNameTheStepAndNeverTheSecret) {
    AnswerCase cases[] = {
        {{401, "bad client"}, "Teya token HTTP 401: bad client", ""},
        {{200, "<html>"}, "Invalid Teya token JSON: ", " (<html>)"},
        {{200, R"({"token_type":"Bearer"})"}, "Teya token response missing access_token", ""},
        {{200, R"({"access_token":"  "})"}, "Teya token response missing access_token", ""},
        {{200, R"({"access_token":42})"}, "Teya token response missing access_token", ""},
        {{200, R"(["tok"])"}, "Teya token response missing access_token", ""},
        {{200, std::string(2 << 20, ' ')}, "Failed to read Teya token: answer larger than", ""},
    };
    for (const auto& c : cases) {
        TeyaFixture f;
        f.identity_answer = [&](const HttpRequest&) { return c.answer; };
        auto result = f.create();
        expect_failure(result, c);
        // expect_failure() returns here even when its ASSERT fails, so the result is tested again
        // before its error is read.
        if (!result) {
            // "cret" occurs in the secret both as typed and as encoded in the form body, so one
            // search covers both.
            EXPECT_EQ(result.error().find("cret"), std::string::npos) << result.error();
        }
        // Without a token the payment request must not go out at all.
        EXPECT_EQ(f.api.request_count(), 0u);
    }

    TeyaFixture f;
    // Changed on the live state, which the next call reads. The port is one that refuses
    // connections, so the request fails before there is an HTTP status to report.
    f.teya->settings.identity_url = "http://127.0.0.1:" + std::to_string(refused_port());
    auto refused = f.create();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Teya token request failed: ")) << refused.error();
}

TEST(Teya, CreateFailuresCarryStatusAndBody) {
    // Brackets nested 100,000 deep and properly closed, so the depth limit is what stops this
    // answer and not a syntax error.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    AnswerCase cases[] = {
        {{500, "upstream down", "text/plain"}, "Teya HTTP 500: upstream down", ""},
        {{409, "{}"}, "Teya HTTP 409: {}", ""},
        {{201, "not json"}, "Invalid Teya JSON: ", " (not json)"},
        {{201, ""}, "Invalid Teya JSON: ", " ()"},
        {{201, deep}, "Invalid Teya JSON: nested deeper than 128 levels", ""},
        {{201, std::string(2 << 20, 'x')}, "Failed to read Teya response: answer larger than", ""},
    };
    for (const auto& c : cases) {
        TeyaFixture f;
        f.api_answer = [&](const HttpRequest&) { return c.answer; };
        // The token step succeeds in these rows, so the error belongs to the payment request and
        // carries its own wording.
        expect_failure(f.create(), c);
    }

    TeyaFixture f;
    // A loopback address passes the address check and the token is fetched as usual, so what fails
    // here is the connection to the API.
    auto refused = f.create({{"baseUrl", "http://127.0.0.1:" + std::to_string(refused_port())}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Teya create payment request failed: "))
        << refused.error();
    // A token that would add a header of its own never leaves the host.
    auto injected = f.create({{"accessToken", "tok\r\nX-Evil: 1"}, {"clientSecret", nullptr}});
    ASSERT_FALSE(injected);
    EXPECT_TRUE(injected.error().starts_with("Teya create payment request failed: "));
    EXPECT_EQ(f.api.request_count(), 0u);
}

TEST(Teya, GetTriesV1ThenV3WithTheIdAsOnePathSegment) {
    TeyaFixture f;
    // Answers by request target. It is captured by reference, so entries added later in the test
    // take effect, and a path without an entry gets 404.
    std::map<std::string, HttpResponse> answers;
    f.api_answer = [&](const HttpRequest& r) {
        auto it = answers.find(r.target);
        return it != answers.end() ? it->second : HttpResponse{404, "no route"};
    };
    answers["/poslink/v1/payment-requests/pr-1"] = {404, "v1 unknown"};
    answers["/poslink/v3/payment-requests/pr-1"] = {200, R"({"state":"SUCCESSFUL","id":"pr-1"})"};
    auto found = f.get({{"paymentRequestId", " pr-1 "}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(dump_json(*found), R"({"state":"SUCCESSFUL","id":"pr-1"})");
    auto seen = f.api.requests();
    // The 404 from v1 is not reported but leads to v3, and one token serves both requests.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers["accept"], "application/json");
    EXPECT_EQ(seen[1].headers["authorization"], "Bearer tok-1");

    // Slash, question mark and hash are encoded so the ID can't reach another path or start a
    // query. The space becomes %20, unlike the + in the form body. When both versions answer 404,
    // the error is the one from v3.
    auto both_missing = f.get({{"paymentRequestId", "a b/../c?x#"}});
    ASSERT_FALSE(both_missing);
    EXPECT_EQ(both_missing.error(), "Teya HTTP 404: no route");
    EXPECT_EQ(f.api.requests().back().target, "/poslink/v3/payment-requests/a%20b%2F..%2Fc%3Fx%23");

    // An answer from v1 ends the search, readable or not.
    answers["/poslink/v1/payment-requests/pr-2"] = {200, "<html>"};
    auto before = f.api.request_count();
    auto unreadable = f.get({{"paymentRequestId", "pr-2"}});
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Invalid Teya JSON: ")) << unreadable.error();
    // One more request and not two: v3 is tried after a 404 from v1, but not after an answer that
    // can't be parsed.
    EXPECT_EQ(f.api.request_count(), before + 1);

    auto refused = f.get({{"baseUrl", "http://127.0.0.1:" + std::to_string(refused_port())}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Teya get payment request failed: "))
        << refused.error();
}

// The callers that find a fetch under way must wait for it and take its token. If each fetched its
// own, the count below would rise and the bearers would differ.
TEST(Teya, ConcurrentPaymentsForOneClientShareOneTokenRequest) {
    TeyaFixture f;
    f.identity_answer = [&](const HttpRequest&) {
        std::this_thread::sleep_for(100ms);  // keeps the first fetch on its way while others arrive
        return token_answer("tok-" + std::to_string(++f.token_number), 3600);
    };
    std::vector<std::future<Result<Json>>> calls;
    for (int i = 0; i < 12; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return f.create(); }));
    // get() waits for each call in turn, so the counts below are read once the twelve are done.
    for (auto& call : calls) {
        auto result = call.get();
        EXPECT_TRUE(result) << result.error();
    }
    EXPECT_EQ(f.identity.request_count(), 1u);
    for (const auto& request : f.api.requests())
        EXPECT_EQ(request.headers.at("authorization"), "Bearer tok-1");
}

TEST(TeyaTokenCache, AFailedFetchIsNotHandedToTheCallersWaitingForIt) {
    payments::TeyaTokenCache cache;
    // fetching reports that the first caller is inside its fetch, and release lets that fetch end.
    // With these the test decides the order of events and doesn't rely on timing.
    std::promise<void> fetching, release;
    auto first = std::async(std::launch::async, [&] {
        return cache.get("cid", [&]() -> Result<payments::FetchedToken> {
            fetching.set_value();
            release.get_future().wait();
            return fail("Teya token HTTP 401: wrong secret");
        });
    });
    // Without this wait the second caller could get in first, and its good token would leave
    // nothing to test.
    fetching.get_future().wait();
    // It brings a fetch of its own that succeeds. The cache must run that one after the first
    // fails, instead of passing on the first caller's error.
    auto second = std::async(std::launch::async, [&] {
        return cache.get("cid", [] { return Result<payments::FetchedToken>({"good", 60s}); });
    });
    std::this_thread::sleep_for(50ms);  // lets the second caller start waiting, as a rule
    release.set_value();
    // Also waits for the first caller to finish. Its error reaches that caller alone and is not
    // stored, so the result holds even if the second thread started late.
    ASSERT_FALSE(first.get());
    auto token = second.get();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "good");
}

TEST(TeyaSettings, IdentityAddressesComeFromTheEnvironment) {
    {
        // These last until the inner block ends, and the values below are set after that. nullopt
        // removes a variable, and one holding just a blank is treated as if it were not set.
        ScopedEnv id("QRN_TEYA_IDENTITY_URL", std::nullopt);
        ScopedEnv sandbox("QRN_TEYA_SANDBOX_IDENTITY_URL", " ");
        ScopedEnv domain("QRN_TEYA_SANDBOX_DOMAIN", std::nullopt);
        auto defaults = payments::TeyaSettings::from_env();
        EXPECT_EQ(defaults.token_url("https://api.teya.com"),
                  "https://id.teya.com/oauth/v2/oauth-token");
        EXPECT_EQ(defaults.token_url("https://api.teya.xyz"),
                  "https://id.teya.xyz/oauth/v2/oauth-token");
    }
    ScopedEnv id("QRN_TEYA_IDENTITY_URL", "http://127.0.0.1:1");
    ScopedEnv sandbox("QRN_TEYA_SANDBOX_IDENTITY_URL", "http://127.0.0.2:2");
    ScopedEnv domain("QRN_TEYA_SANDBOX_DOMAIN", "test-sandbox");
    auto settings = payments::TeyaSettings::from_env();
    // The sandbox word is looked for within the address and need not be a domain of its own:
    // "a.test-sandbox.local" contains it.
    EXPECT_EQ(settings.token_url("http://a.test-sandbox.local"),
              "http://127.0.0.2:2/oauth/v2/oauth-token");
    // With the word replaced, teya.xyz no longer counts as the sandbox, so the same address that
    // used the sandbox service above now gets the main one.
    EXPECT_EQ(settings.token_url("https://api.teya.xyz"),
              "http://127.0.0.1:1/oauth/v2/oauth-token");
}
