// The closed station network, through the roads an attacker uses: a raw WebSocket client on
// loopback with no pairing, a station of another restaurant, a removed station, a paired station
// that sends what its role may not, and floods of every kind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>

#include "websocket_server/broadcast.hpp"
#include "websocket_server/pairing.hpp"
#include "websocket_server/pake.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;
using stations::Role;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A till serving the closed network, its key kept in its own folder.
struct ClosedNetwork {
    explicit ClosedNetwork(ServerLimits limits = {},
                           std::optional<stations::Key> key = std::nullopt)
        : till(Role::Till, key), server(limits, till.trust) {}

    std::string code(Role role = Role::Kitchen) {
        auto made = till.trust->new_pairing_code("127.0.0.1", server.port, role);
        if (!made) throw std::runtime_error(made.error());
        return (*made)["code"].get<std::string>();
    }
    Result<Json> pair(StationHost& station, const std::string& name) {
        return pair_with_till(*station.trust, "127.0.0.1", server.port,
                              code(station.trust->own_role()), name);
    }

    StationHost till;
    RunningServer server;
};

Json parsed(const std::string& text) { return Json::parse(text); }

// Reads until the sentinel; answers every message type seen before it, apart from the hub's own
// beat, which comes every second whatever the stations send.
std::vector<std::string> types_until_sentinel(TestClient& client) {
    std::vector<std::string> seen;
    for (;;) {
        auto message = parsed(client.read_text());
        const auto type = message["message_type"].get<std::string>();
        if (type == "hub_heartbeat") continue;
        if (type == "sentinel" || (type == "station_heartbeat" && message["data"] == "sentinel"))
            return seen;
        seen.push_back(type);
    }
}

std::string heartbeat_sentinel() { return envelope("station_heartbeat", R"("sentinel")"); }

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}  // namespace

// A kitchen and a tablet join with codes from the till; each proves itself at every connection,
// hears the replay and the live messages, and the host names the sender whatever a station
// writes. A removed station is cut off at once and refused from then on.
TEST(ClosedNetwork, PairedStationsProveThemselvesAndTheHostNamesTheSender) {
    StdoutCapture out;
    ClosedNetwork net;
    StationHost kitchen(Role::Kitchen), tablet(Role::Tablet);
    auto paired = net.pair(kitchen, "Grill");
    ASSERT_TRUE(paired) << paired.error();
    EXPECT_EQ((*paired)["role"], "kitchen");
    EXPECT_EQ((*paired)["name"], "Grill");
    ASSERT_TRUE(net.pair(tablet, "Tablet"));

    // Secrets stay with their hosts, owner-only; the joining station never holds the key.
    const auto kitchen_file = kitchen.dir / "station-network" / "station.json";
    EXPECT_EQ(mode_of(kitchen.dir / "station-network"), 0700u);
    EXPECT_EQ(mode_of(kitchen_file), 0600u);
    EXPECT_EQ(mode_of(net.till.dir / "station-network" / "station.json"), 0600u);
    const auto kept = parsed(read_file(kitchen_file));
    EXPECT_TRUE(kept["key"].is_null());
    ASSERT_TRUE(kept["secret"].is_string());
    const auto key = parsed(read_file(net.till.dir / "station-network" / "station.json"))["key"];
    EXPECT_EQ(out.text().find(key.get<std::string>()), std::string::npos);
    EXPECT_EQ(out.text().find(kept["secret"].get<std::string>()), std::string::npos);

    ASSERT_TRUE(broadcast_order(net.server.state, Json{{"id", "o1"}}, "pos"));
    auto grill = connect_station(net.server.port, *kitchen.trust);
    EXPECT_EQ(parsed(grill->read_text())["data"]["id"], "o1");  // the replay
    auto pad = connect_station(net.server.port, *tablet.trust);
    EXPECT_EQ(parsed(pad->read_text())["data"]["id"], "o1");
    ASSERT_TRUE(net.server.wait_receivers(2));

    pad->send_text(envelope("new_order", R"({"id":"t1","items":[]})", "kitchen"));
    auto heard = parsed(grill->read_text());
    EXPECT_EQ(heard["data"]["id"], "t1");
    EXPECT_EQ(heard["source"], "tablet:Tablet");
    grill->send_text(envelope("order_bump", R"({"order_id":"t1","status":"ready"})", "till"));
    EXPECT_EQ(parsed(pad->read_text())["source"], "tablet:Tablet");  // its own, echoed
    EXPECT_EQ(parsed(pad->read_text())["source"], "kitchen:Grill");

    auto listed = net.till.trust->paired_stations();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["connected"], true);

    ASSERT_TRUE(net.till.trust->remove_station(
        kitchen.trust->identity_json()->at("stationId").get<std::string>()));
    boost::system::error_code ec;
    while (grill->try_read_text(ec)) {
    }
    EXPECT_TRUE(ec);
    try {
        connect_station(net.server.port, *kitchen.trust);
        ADD_FAILURE() << "a removed station was let in";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "refused: unpaired");
    }
    // The tablet carries on.
    ASSERT_TRUE(broadcast_order(net.server.state, Json{{"id", "o2"}}, "pos"));
    EXPECT_EQ(parsed(pad->read_text())["data"]["id"], "o2");
}

// Without a pairing a client hears nothing, not even the replay, and nothing it sends reaches a
// station or the replay: forged bumps, status changes and orders, made-up proofs, a station of
// another restaurant, and ten thousand forged orders in a row.
TEST(ClosedNetwork, UnpairedClientsHearNothingAndChangeNothing) {
    StdoutCapture out(/*discard=*/true);
    ServerLimits limits;
    limits.proof_timeout = std::chrono::milliseconds(300);
    ClosedNetwork net(limits);
    StationHost kitchen(Role::Kitchen);
    ASSERT_TRUE(net.pair(kitchen, "Kitchen"));
    for (const char* id : {"o1", "o2", "o3"})
        ASSERT_TRUE(
            broadcast_order(net.server.state, Json{{"id", id}, {"status", "pending"}}, "pos"));
    auto station = connect_station(net.server.port, *kitchen.trust);
    for (int i = 0; i < 3; ++i) station->read_text();
    ASSERT_TRUE(net.server.wait_receivers(1));

    // A listener that never answers: the challenge, then the door.
    {
        TestClient listener(net.server.port);
        EXPECT_EQ(parsed(listener.read_text())["message_type"], "station_challenge");
        ASSERT_TRUE(broadcast_order(net.server.state, Json{{"id", "o4"}}, "pos"));
        boost::system::error_code ec;
        EXPECT_FALSE(listener.try_read_text(ec));  // closed when its time to prove ran out
        EXPECT_EQ(parsed(station->read_text())["data"]["id"], "o4");
    }

    const auto other_restaurant = stations::random_key();
    const struct {
        const char* what;
        std::function<std::string(const Json& challenge)> first_message;
    } attempts[] = {
        {"forged bump",
         [](const Json&) {
             return envelope("order_bump", R"({"order_id":"o1","status":"ready"})", "kitchen");
         }},
        {"forged served",
         [](const Json&) {
             return envelope("order_status_update", R"({"order_id":"o2","status":"served"})",
                             "pos");
         }},
        {"forged order with a known id",
         [](const Json&) { return envelope("new_order", R"({"id":"o3","items":[]})", "pos"); }},
        {"made-up proof",
         [](const Json&) {
             return envelope("station_proof",
                             R"({"station_id":"a1","role":"till","client_nonce":")" +
                                 std::string(64, '0') + R"(","proof":")" + std::string(64, '1') +
                                 R"("})");
         }},
        {"another restaurant's station",
         [&](const Json& challenge) {
             StationHost stranger(Role::Till, other_restaurant);
             auto answer = stranger.trust->answer_challenge(
                 challenge["data"]["nonce"].get<std::string>(), "");
             return dump_json(Json{{"message_type", "station_proof"},
                                   {"data", *answer},
                                   {"source", "x"},
                                   {"timestamp", "t"}});
         }},
    };
    for (const auto& attempt : attempts) {
        TestClient attacker(net.server.port);
        auto challenge = parsed(attacker.read_text());
        attacker.send_text(attempt.first_message(challenge));
        boost::system::error_code ec;
        EXPECT_FALSE(attacker.try_read_text(ec)) << attempt.what;
        EXPECT_EQ(attacker.stream().reason().code, websocket::close_code::policy_error)
            << attempt.what;
    }

    // Ten thousand forged orders, over as many connections as it takes.
    long sent = 0;
    for (int connection = 0; sent < 10'000 && connection < 5'000; ++connection) {
        TestClient attacker(net.server.port);
        attacker.read_text();
        boost::system::error_code ec;
        for (int i = 0; i < 1'000 && !ec; ++i) {
            attacker.stream().text(true);
            const auto forged = envelope(
                "new_order", R"({"id":"fake-)" + std::to_string(sent) + R"(","items":[]})", "pos");
            attacker.stream().write(asio::buffer(forged), ec);
            if (!ec) ++sent;
        }
    }
    EXPECT_GE(sent, 10'000);

    station->send_text(heartbeat_sentinel());
    EXPECT_EQ(types_until_sentinel(*station), std::vector<std::string>{});
    std::vector<std::string> replay;
    {
        std::lock_guard lock(net.server.state.history->mutex);
        for (const auto& entry : net.server.state.history->messages)
            replay.push_back(*entry->order_id);
    }
    EXPECT_EQ(replay, (std::vector<std::string>{"o1", "o2", "o3", "o4"}));
    EXPECT_GE(net.server.state.counters->refused_proofs, 6u);
}

// What a station may send is its role's: the rest is dropped and counted.
TEST(ClosedNetwork, RolesDecideWhatIsRelayed) {
    StdoutCapture out(/*discard=*/true);
    const auto key = stations::random_key();
    ClosedNetwork net({}, key);
    StationHost console(Role::Console, key);
    auto listener = connect_station(net.server.port, *console.trust);
    const struct {
        Role role;
        const char* type;
        bool relayed;
    } cases[] = {
        {Role::Till, "new_order", true},
        {Role::Tablet, "new_order", true},
        {Role::Kiosk, "new_order", true},
        {Role::Kitchen, "new_order", false},
        {Role::Console, "new_order", false},
        {Role::Kitchen, "order_bump", true},
        {Role::Kitchen, "order_recall", true},
        {Role::Tablet, "order_bump", false},
        {Role::Till, "order_bump", false},
        {Role::Till, "order_status_update", true},
        {Role::Tablet, "order_status_update", true},
        {Role::Kiosk, "order_status_update", false},
        {Role::Kitchen, "order_status_update", false},
        {Role::Kitchen, "item_bump", true},
        {Role::Till, "item_bump", false},
        {Role::Tablet, "item_bump", false},
        {Role::Kitchen, "kitchen_setup_request", true},
        {Role::Kiosk, "kitchen_setup_request", false},
        {Role::Till, "kitchen_setup", true},
        {Role::Tablet, "kitchen_setup", false},
        {Role::Kitchen, "kitchen_setup", false},
        {Role::CustomerDisplay, "station_heartbeat", true},
        {Role::Kitchen, "station_heartbeat", true},
        {Role::Till, "anything_else", false},
        {Role::Till, "station_proof", false},
    };
    std::uint64_t dropped = 0;
    for (const auto& c : cases) {
        // A station that holds the key itself (a scripted install) is named by its role.
        StationHost sender_host(c.role, key);
        auto sender = connect_station(net.server.port, *sender_host.trust);
        sender->send_text(envelope(c.type, R"({"order_id":"o1","id":"o1"})"));
        sender->send_text(heartbeat_sentinel());
        const auto seen = types_until_sentinel(*listener);
        EXPECT_EQ(seen, c.relayed ? std::vector<std::string>{c.type} : std::vector<std::string>{})
            << stations::role_name(c.role) << " " << c.type;
        if (!c.relayed) ++dropped;
    }
    EXPECT_EQ(net.server.state.counters->refused_by_role, dropped);
}

// A console on the till's own machine reads the till's station files. It proves itself as a
// station of its own (an id of its own, the same at every start), so the menu it publishes is
// told from the till's, and the till's files are left as they were.
TEST(ClosedNetwork, AConsoleOnTheTillsMachineSpeaksAsAStationOfItsOwn) {
    StdoutCapture out(/*discard=*/true);
    ClosedNetwork net;
    const auto folder = net.till.dir / "station-network";
    const auto files_before = read_file(folder / "station.json");
    const auto till_id = net.till.trust->identity_json()->at("stationId").get<std::string>();
    auto console_on = [&] {
        return std::make_shared<StationTrust>(stations::StationFiles(folder), Role::Console,
                                              std::nullopt, /*open_network=*/false);
    };
    auto console = console_on();
    const auto identity = console->identity_json();
    ASSERT_TRUE(identity) << identity.error();
    const auto console_id = identity->at("stationId").get<std::string>();
    EXPECT_NE(console_id, till_id);
    EXPECT_EQ((*identity)["role"], "console");
    EXPECT_EQ(console->station_id(), console_id);
    EXPECT_EQ(console_on()->identity_json()->at("stationId"), console_id) << "the same next start";
    EXPECT_EQ(read_file(folder / "station.json"), files_before);

    auto listener = connect_station(net.server.port, *net.till.trust);
    auto editor = connect_station(net.server.port, *console);
    ASSERT_TRUE(net.server.wait_receivers(2));
    editor->send_text(envelope("catalogue", R"({"version":2,"editor":"x"})"));
    Json heard;
    do heard = parsed(listener->read_text());
    while (heard["message_type"] != "catalogue");
    EXPECT_EQ(heard["origin"], console_id);
    EXPECT_EQ(heard["source"], "console");
    // The till itself still speaks as itself.
    EXPECT_EQ(net.till.trust->station_id(), till_id);
}

TEST(ClosedNetwork, APairingCodeIsSingleUseAndLocksAfterFiveWrongTries) {
    StdoutCapture out(/*discard=*/true);
    ClosedNetwork net;
    StationHost first(Role::Kitchen), second(Role::Kitchen), guesser(Role::Kitchen);
    const auto code = net.code();
    const auto wrong = code == "000000" ? "000001" : "000000";
    for (int i = 1; i <= 5; ++i) {
        auto tried = pair_with_till(*guesser.trust, "127.0.0.1", net.server.port, wrong, "x");
        ASSERT_FALSE(tried);
        EXPECT_EQ(tried.error(), i < 5 ? "The till refused the pairing: wrong code"
                                       : "The till refused the pairing: wrong code; the pairing "
                                         "code is now locked, make a new one");
    }
    auto locked = pair_with_till(*first.trust, "127.0.0.1", net.server.port, code, "K");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(),
              "The till refused the pairing: the pairing code is locked after 5 wrong tries; make "
              "a new one");
    EXPECT_FALSE(guesser.trust->identity_json()->at("paired").get<bool>());

    const auto fresh = net.code();
    ASSERT_TRUE(pair_with_till(*first.trust, "127.0.0.1", net.server.port, fresh, "K"));
    auto again = pair_with_till(*second.trust, "127.0.0.1", net.server.port, fresh, "K");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The till refused the pairing: no pairing code is open on the till");
}

// Bounds hold on the open network too: rates, connection counts, silence and what is logged.
// Over its rate a sender is read no faster than the rate allows (about one message passes per
// refusal once the burst is spent), and after enough refusals it is closed.
TEST(StationBounds, AFloodIsDroppedAndARelentlessSenderClosed) {
    StdoutCapture out;
    ServerLimits limits;
    limits.messages_per_second = 10;
    limits.message_burst = 20;
    limits.max_refused_per_connection = 20;
    RunningServer server(limits);
    // On the open network the rate is each address's: the flood comes from an address of its own.
    TestClient flood(server.port, {}, "/", "127.0.0.2"), other(server.port);
    ASSERT_TRUE(server.wait_receivers(2));
    const auto flood_address = flood.address();
    boost::system::error_code ec;
    for (int i = 0; i < 200 && !ec; ++i) {
        flood.stream().text(true);
        const auto text = envelope("flood", std::to_string(i));
        flood.stream().write(asio::buffer(text), ec);
    }
    ASSERT_TRUE(server.wait_receivers(1));
    other.send_text(envelope("sentinel"));
    const auto seen = types_until_sentinel(other);
    EXPECT_GE(seen.size(), 20u);
    EXPECT_LE(seen.size(), 20u + 20u + 2u);
    EXPECT_EQ(server.state.counters->refused_by_rate, 20u);
    EXPECT_TRUE(
        out.wait_for_line("🚫 [WebSocket] Closing " + flood_address + ": 20 messages refused"));
    EXPECT_TRUE(out.has_line("🚫 [WebSocket] Message dropped: " + flood_address +
                             " sends faster than 10 messages or 1024 KiB per second"));
}

TEST(StationBounds, ConnectionsAreLimitedInTotalAndPerAddress) {
    StdoutCapture out(/*discard=*/true);
    ServerLimits limits;
    limits.max_connections = 3;
    limits.max_connections_per_address = 2;
    RunningServer server(limits);
    asio::io_context io;
    auto connect_from = [&](const char* source) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
        ws->next_layer().open(tcp::v4());
        ws->next_layer().bind(tcp::endpoint(asio::ip::make_address(source), 0));
        ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
        boost::system::error_code ec;
        ws->handshake("127.0.0.1", "/", ec);
        return std::make_pair(std::move(ws), !ec);
    };
    auto a1 = connect_from("127.0.0.1"), a2 = connect_from("127.0.0.1");
    EXPECT_TRUE(a1.second && a2.second);
    EXPECT_FALSE(connect_from("127.0.0.1").second);  // a third from the same address
    auto b1 = connect_from("127.0.0.2");
    EXPECT_TRUE(b1.second);
    EXPECT_FALSE(connect_from("127.0.0.3").second);  // over the total
    EXPECT_TRUE(wait_until([&] { return server.state.counters->refused_connections == 2u; }))
        << server.state.counters->refused_connections;
    // A client's handshake ends before its connection has subscribed: wait until all three have,
    // so that two left means the first one's place is free (a connection leaves the count before
    // it lets go of its subscription).
    ASSERT_TRUE(server.wait_receivers(3));
    a1.first->close(websocket::close_code::normal);
    ASSERT_TRUE(server.wait_receivers(2));
    EXPECT_TRUE(connect_from("127.0.0.3").second);  // room again
}

TEST(StationBounds, ASilentConnectionIsClosedWhileOneThatAnswersPingsStays) {
    StdoutCapture out;
    ServerLimits limits;
    limits.idle_timeout = std::chrono::milliseconds(600);
    RunningServer server(limits);
    TestClient silent(server.port), alive(server.port);
    ASSERT_TRUE(server.wait_receivers(2));
    const auto silent_address = silent.address();
    // Reading answers the server's pings; the silent client never reads, so it never answers.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        boost::system::error_code ec;
        while (!done && alive.try_read_text(ec)) {
        }
    });
    EXPECT_TRUE(out.wait_for_line("⌛ [WebSocket] Connection closed after 0 s of silence: " +
                                  silent_address));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.receivers(), 1u);
    EXPECT_EQ(server.state.counters->closed_idle, 1u);
    done = true;
    ASSERT_TRUE(broadcast_order(server.state, Json{{"id", "wake"}}, "pos"));
    reader.join();
}

// A message can neither forge a log line nor fill the log.
TEST(StationBounds, LoggedTextIsCutAndEscaped) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain", "plain"},
        {"line\n✅ forged\r\x01", "line\\n✅ forged\\r\\x01"},
        {std::string(200, 'a'), std::string(160, 'a') + "… (200 bytes)"},
        {std::string(159, 'a') + "ü", std::string(159, 'a') + "… (161 bytes)"},  // not cut inside ü
    };
    for (const auto& c : cases) EXPECT_EQ(log_text(c.text), c.logged);

    StdoutCapture out;
    RunningServer server;
    TestClient client(server.port);
    ASSERT_TRUE(server.wait_receivers(1));
    client.send_text("junk\n✅ [WebSocket] Broadcasted successfully");
    client.send_text(envelope("sentinel"));
    while (parsed(client.read_text())["message_type"] != "sentinel") {
    }
    // One line for the junk, escaped, then the parse failure: no line of its making.
    const std::string logged =
        "📥 [WebSocket] Received message: junk\\n✅ [WebSocket] Broadcasted successfully\n";
    const auto at = out.text().find(logged);
    ASSERT_NE(at, std::string::npos) << out.text();
    EXPECT_EQ(
        out.text().substr(at + logged.size()).rfind("❌ [WebSocket] Failed to parse message\n", 0),
        0u);
}

TEST(StationKeys, AProofIsBoundToEveryPartOfTheChallengeAndTheSide) {
    const auto key = stations::random_key();
    const auto secret = stations::station_secret(key, "s1", Role::Kitchen);
    // A secret names its role; a key holder's differs from every paired station's.
    EXPECT_NE(secret, stations::station_secret(key, "s1", Role::Till));
    EXPECT_NE(secret, stations::holder_secret(key, "s1", Role::Kitchen));
    EXPECT_NE(secret, stations::station_secret(stations::random_key(), "s1", Role::Kitchen));
    const stations::ProofInput input{"r", std::string(64, 'a'), std::string(64, 'b'), "s1",
                                     "kitchen"};
    const auto proof = stations::proof(secret, stations::Side::Station, input);
    EXPECT_TRUE(stations::proof_matches(secret, stations::Side::Station, input, proof));
    EXPECT_FALSE(stations::proof_matches(secret, stations::Side::Hub, input, proof));
    EXPECT_FALSE(stations::proof_matches(stations::station_secret(key, "s2", Role::Kitchen),
                                         stations::Side::Station, input, proof));
    const std::function<void(stations::ProofInput&)> changes[] = {
        [](auto& in) { in.restaurant_id = "x"; },   [](auto& in) { in.nonce[0] = 'c'; },
        [](auto& in) { in.client_nonce[0] = 'c'; }, [](auto& in) { in.station_id = "s2"; },
        [](auto& in) { in.role = "till"; },
    };
    for (const auto& change : changes) {
        auto other = input;
        change(other);
        EXPECT_FALSE(stations::proof_matches(secret, stations::Side::Station, other, proof));
    }
}

TEST(StationKeys, TheExchangeAgreesOnlyWhenBothKnowTheCode) {
    using stations::PakeExchange;
    for (const auto& [joiner_code, hub_code, agree] :
         {std::tuple{"123456", "123456", true}, std::tuple{"123456", "123457", false}}) {
        PakeExchange joiner(PakeExchange::Part::Joiner, joiner_code, "ctx");
        PakeExchange hub(PakeExchange::Part::Hub, hub_code, "ctx");
        ASSERT_TRUE(joiner.finish(hub.message_hex()));
        ASSERT_TRUE(hub.finish(joiner.message_hex()));
        EXPECT_EQ(joiner.peer_confirmation_matches(hub.own_confirmation_hex()), agree);
        EXPECT_EQ(hub.peer_confirmation_matches(joiner.own_confirmation_hex()), agree);
        EXPECT_EQ(joiner.session_key() == hub.session_key(), agree);
    }
    PakeExchange joiner(PakeExchange::Part::Joiner, "123456", "ctx");
    EXPECT_FALSE(joiner.finish(std::string(64, 'f')));  // not a group element
}
