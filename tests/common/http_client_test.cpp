#include <gtest/gtest.h>

#include "common/http_client.hpp"
#include "support/http_server.hpp"

using namespace qrn;
using namespace qrn::test;

// A peer that never completes the connection, or never sends, ends the request with a text that
// says which; the limits here are short stand-ins for the defaults.
TEST(HttpClient, PeerThatNeverAnswersEndsTheRequest) {
    SilentListener never_connects(/*accepting=*/false), never_answers;
    struct Case {
        const SilentListener& peer;
        const char* text;
    } cases[] = {
        {never_connects, "connection timed out after 300 ms"},
        {never_answers, "transfer stalled: no data for 1 s"},
    };
    for (const auto& c : cases) {
        http::Request request;
        request.url = c.peer.base_url() + "/";
        request.connect_timeout_ms = 300;
        request.stall_seconds = 1;
        auto r = http::perform(request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(never_answers.accepted(), 1u);
    EXPECT_EQ(http::connect_timeout_text(10'000), "connection timed out after 10 s");
}
