// Commands that call out over HTTP, through the command bridge to loopback peers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bridge/dispatcher.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;

// A scheme can reach the commands in two ways, as the URL argument itself or through a redirect.
// Both must end in the same "Unsupported protocol" text behind the command's own prefix.
TEST(OutboundCalls, OnlyHttpAndHttpsAreFollowed) {
    TempDir dir;
    // The file really exists, so a refused file URL can't be mistaken for one that failed because
    // nothing was there.
    write_file(dir / "secret.txt", "local");
    // "/to-file" redirects to the local file and every other target to a gopher URL. The handler
    // holds `dir` by reference, so `dir` has to be declared before the server and outlive it.
    LoopbackHttpServer server([&](const HttpRequest& req) {
        HttpResponse moved{302, ""};
        moved.headers = {{"Location", req.target == "/to-file" ? "file://" + (dir / "secret.txt").string()
                                                               : "gopher://127.0.0.1:1/x"}};
        return moved;
    });
    Runtime runtime{1, 1};
    StateRegistry states;
    Dispatcher dispatcher{command_table(), states, runtime};
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* command;
        std::string url;
        const char* prefix;
    } cases[] = {
        {"download_file", "file://" + (dir / "secret.txt").string(), "Failed to download file: "},
        {"download_file", "dict://" + peer + "/d:x", "Failed to download file: "},
        {"download_file", "gopher://" + peer + "/x", "Failed to download file: "},
        {"download_file", server.base_url() + "/to-file", "Failed to download file: "},
        {"download_file", server.base_url() + "/to-gopher", "Failed to download file: "},
        {"sync_with_wordpress", "dict://" + peer, "Failed to connect: "},
        {"sync_with_wordpress", "file://" + dir.path().string(), "Failed to connect: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Json args = {{"url", c.url}};
        // This command also gets a user name and password, so that the expected failure comes from
        // the URL and not from a missing argument.
        if (std::string_view(c.command) == "sync_with_wordpress")
            args = {{"url", c.url}, {"username", "u"}, {"password", "p"}};
        auto r = dispatcher.call_inline(c.command, args);
        ASSERT_FALSE(r) << dump_json(*r);
        EXPECT_TRUE(r.error().starts_with(std::string(c.prefix) + "Unsupported protocol"))
            << r.error();
    }
    // Only the two redirecting requests reached the peer, as HTTP.
    EXPECT_EQ(server.request_count(), 2u);
}

// Downloads to a server that accepts and never answers hold only their own lane: the store and
// the quick commands go on.
TEST(OutboundCalls, StalledPeerDoesNotHoldUpOtherCommands) {
    Runtime runtime{1, 4, 4};
    StateRegistry states;
    Dispatcher dispatcher{command_table(), states, runtime};
    SilentListener silent;
    // The callbacks ignore their results, as the test waits for none of these downloads.
    for (int i = 0; i < 40; ++i)
        dispatcher.dispatch("download_file", {{"url", silent.base_url() + "/"}}, "",
                            [](Result<Json>) {});
    std::promise<Result<Json>> answered;
    dispatcher.dispatch("get_app_version", Json::object(), "",
                        [&](Result<Json> r) { answered.set_value(std::move(r)); });
    auto reply = answered.get_future();
    // The wait has a limit, so a held-up command fails the test instead of hanging it. ASSERT is
    // needed because `get()` below would block without one.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(*reply.get(), "1.2.20");
}
