/*
 * Exercises the order broadcasts and the local address lookup, checking both sides of a broadcast:
 * what a connected client reads and what the stored history keeps. The tests that need a client
 * start a RunningServer, connect a TestClient and send through the server's own state. A new
 * client is first sent the stored history, so that replay has to be read off before live messages
 * can be checked. The history helpers take the history mutex because the server uses the same
 * state.
 */
#include "websocket_server/broadcast.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// Parses each stored envelope under the lock and returns only its data part, oldest first, so
// callers compare copies without holding the mutex.
std::vector<Json> history_data(WebSocketState& state) {
    std::lock_guard lock(state.history->mutex);
    std::vector<Json> out;
    for (auto& entry : state.history->messages) out.push_back(Json::parse(entry->json())["data"]);
    return out;
}

// The ids stay Json values instead of strings, so the number 7 and the string "7" remain different
// in comparisons.
std::vector<Json> history_ids(WebSocketState& state) {
    std::vector<Json> ids;
    for (auto& data : history_data(state)) ids.push_back(data["id"]);
    return ids;
}

}  // namespace

TEST(OrderBroadcast, BeforeAnyStartBothFailAndNothingIsStored) {
    StdoutCapture out;
    Runtime runtime(1, 1);
    // The state gets an executor, but no server is started on it. Both calls must then fail with
    // the same error, and the failed order must not slip into the history.
    WebSocketState state(runtime.network().get_executor());
    EXPECT_EQ(broadcast_order(state, Json{{"id", "o1"}}, "pos").error(),
              "WebSocket server başlatılmamış");
    EXPECT_EQ(broadcast_order_status_update(state, "o1", "served").error(),
              "WebSocket server başlatılmamış");
    EXPECT_TRUE(out.has_line(
        "⚠️ [broadcast_order] WebSocket server başlatılmamış, mesaj gönderilemedi"));
    EXPECT_TRUE(history_data(state).empty());
}

TEST(OrderBroadcast, NewOrderReachesClientsAndHistoryKeepsTheLatestHundred) {
    StdoutCapture out;
    RunningServer server;
    auto& state = server.state;
    // No client yet: not an error, and the order is kept for later stations.
    ASSERT_TRUE(broadcast_order(state, Json{{"id", "o1"}}, "pos"));
    EXPECT_TRUE(out.has_line(
        "⚠️ [broadcast_order] No active receivers (channel closed), but message saved to "
        "history: channel closed"));

    TestClient client(server.port);
    EXPECT_NE(client.read_text().find(R"("id":"o1")"), std::string::npos);  // replayed
    // The replay alone does not show that the connection is already subscribed. Without this wait
    // o2 could be sent too early, and neither the live read nor the count of 1 receiver would be
    // certain.
    ASSERT_TRUE(server.wait_receivers(1));
    for (int i = 2; i <= 101; ++i)
        ASSERT_TRUE(broadcast_order(state, Json{{"id", "o" + std::to_string(i)}}, "tablet-3"));
    EXPECT_TRUE(out.has_line("✅ [broadcast_order] Message sent successfully to 1 receivers"));

    auto first_live = Json::parse(client.read_text());
    // Compared as a sequence, so the order of the keys in the envelope counts as well as their
    // presence.
    const std::vector<std::string> keys = {"message_type", "data", "source", "timestamp"};
    std::vector<std::string> seen;
    for (auto& [key, value] : first_live.items()) seen.push_back(key);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(first_live["message_type"], "new_order");
    EXPECT_EQ(first_live["data"], (Json{{"id", "o2"}}));
    EXPECT_EQ(first_live["source"], "tablet-3");
    // Fractional seconds are optional, but the offset must be written as +00:00; a trailing Z
    // would not match.
    EXPECT_TRUE(std::regex_match(first_live["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
    // The logged text must equal the sent envelope, including its timestamp, so the expected line
    // is built from what the client received.
    EXPECT_TRUE(out.has_line("📤 [broadcast_order] Sending message: " + first_live.dump()));

    // With o1 from before the client connected and o2 to o101 sent live, 101 orders were stored.
    // The limit of 100 pushes out the oldest, o1.
    auto ids = history_ids(state);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), "o2");
    EXPECT_EQ(ids.back(), "o101");
}

// An order announced again takes the place of its earlier announcement: the replay holds each
// order once, as it stands now.
TEST(OrderBroadcast, StatusUpdateRemovesClosedOrdersByStringIdOnly) {
    StdoutCapture out;
    RunningServer server;
    auto& state = server.state;
    for (const auto& data : {Json{{"id", "a"}}, Json{{"id", 7}}, Json{{"id", "b"}},
                             Json{{"id", "a"}, {"note", "again"}}, Json{{"id", "c"}}})
        ASSERT_TRUE(broadcast_order(state, data, "pos"));
    // Five announcements leave four entries. The second "a" removes the first and goes to the end
    // at that moment, giving 7, b, a, and then c is added, so "a" stands at index 2.
    EXPECT_EQ(history_data(state)[2], (Json{{"id", "a"}, {"note", "again"}}));
    TestClient client(server.port);
    // All four replayed orders must be consumed here, or the reads in the loop below would return
    // them in place of the status updates.
    for (int i = 0; i < 4; ++i) client.read_text();  // the replay
    ASSERT_TRUE(server.wait_receivers(1));

    // The steps build on each other: each remaining list is the history left by that step and
    // those before it. An unknown id such as "zz" changes nothing and is still a success.
    const struct {
        std::string order_id, status;
        std::vector<Json> remaining;
    } steps[] = {
        {"b", "ready", {7, "b", "a", "c"}},   // not a closing status
        {"7", "served", {7, "b", "a", "c"}},  // numeric ids are never matched
        {"a", "Served", {7, "b", "c"}},       // any case
        {"c", "CANCELLED", {7, "b"}},        {"zz", "cancelled", {7, "b"}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(broadcast_order_status_update(state, step.order_id, step.status));
        EXPECT_EQ(history_ids(state), step.remaining) << step.order_id << " " << step.status;
        // The update itself is always broadcast, with the status exactly as given.
        auto update = Json::parse(client.read_text());
        EXPECT_EQ(update["message_type"], "order_status_update");
        EXPECT_EQ(update["data"].dump(),
                  Json({{"order_id", step.order_id}, {"status", step.status}}).dump());
        EXPECT_EQ(update["source"], "kitchen");
    }
    // The status was given as "Served" but is logged in lower case, while the broadcast keeps the
    // caller's spelling. Removing "a" from four entries leaves the 3 reported in the next check.
    EXPECT_TRUE(out.has_line(
        "🗑️ [broadcast_order_status_update] Removing served order from history: a"));
    EXPECT_TRUE(
        out.has_line("✅ [broadcast_order_status_update] History cleaned, remaining messages: 3"));
}

TEST(LocalAddress, ProbeAddressIsASetting) {
    {
        // The block ends this override before the second one sets the same variable. Probing the
        // loopback address makes the lookup answer with loopback itself, so the result does not
        // depend on the machine's network.
        ScopedEnv probe(kRouteProbeVariable, "127.0.0.1");
        auto address = get_local_ip_address();
        ASSERT_TRUE(address.has_value()) << address.error();
        EXPECT_EQ(*address, "127.0.0.1");
    }
    // Text that is no address must come back as an error value with the connect prefix, not as an
    // empty or default address.
    ScopedEnv probe(kRouteProbeVariable, "not-an-address");
    auto address = get_local_ip_address();
    ASSERT_FALSE(address.has_value());
    EXPECT_TRUE(address.error().starts_with("Failed to connect: ")) << address.error();
}
