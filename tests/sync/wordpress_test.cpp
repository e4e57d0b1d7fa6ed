/*
 * Runs the sync_with_wordpress command against a loopback HTTP server and checks three outcomes:
 * credentials that are accepted, a 401 answer, and a port that refuses the connection.
 */
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/http_server.hpp"

using namespace qrn;
using namespace qrn::test;

TEST(WordPress, AcceptedRejectedAndUnreachable) {
    StoreFixture f;
    LoopbackHttpServer server([](const HttpRequest& req) {
        // The count test has to come first, because at() throws when the header is absent; a
        // request without one simply gets the 401.
        bool ok = req.headers.count("authorization") &&
                  req.headers.at("authorization") == "Basic c2hvcDpzM2NyM3Q=";  // shop:s3cr3t
        return HttpResponse{ok ? 200 : 401, "[]"};
    });
    auto call = [&](const std::string& url, const std::string& user, const std::string& pass) {
        return f.call("sync_with_wordpress",
                      {{"url", url}, {"username", user}, {"password", pass}});
    };

    auto ok = call(server.base_url(), "shop", "s3cr3t");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "WordPress sync successful");
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().target, "/wp-json/wp/v2/products");

    // The slash added to the base URL is not trimmed, so the target begins with two slashes.
    auto denied = call(server.base_url() + "/", "shop", "wrong");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "WordPress sync failed: 401 Unauthorized");
    EXPECT_EQ(server.requests().back().target, "//wp-json/wp/v2/products");

    // Empty credentials still send the header: the Base64 of a lone colon.
    (void)call(server.base_url(), "", "");
    EXPECT_EQ(server.requests().back().headers["authorization"], "Basic Og==");

    auto refused = call("http://127.0.0.1:" + std::to_string(refused_port()), "shop", "s3cr3t");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to connect: ")) << refused.error();
    // The error text goes back to the caller, so the password must not show up in it.
    EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos);
}
