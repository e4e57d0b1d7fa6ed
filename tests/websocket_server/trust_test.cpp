// Trust that holds on every till: roles bound to the secret, a roster every till checks the same
// way, removals that reach every till and survive a failover, the staff's say over what joins,
// and a new key that the stations online receive without pairing again. Through the attacker's
// own roads: raw clients on loopback, proofs computed from a station's own file, the real pairing
// exchange, and a second till that serves once the first is gone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "websocket_server/broadcast.hpp"
#include "websocket_server/pairing.hpp"
#include "websocket_server/pake.hpp"
#include "websocket_server/station_commands.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;
using stations::Role;

namespace {

constexpr Role kRoles[] = {Role::Till,    Role::Tablet,          Role::Kiosk,
                           Role::Kitchen, Role::CustomerDisplay, Role::Console};

Json parsed(const std::string& text) { return Json::parse(text); }

Json kept_file(StationHost& host) {
    return parsed(read_file(host.dir / "station-network" / "station.json"));
}

std::string id_of(const StationHost& host) {
    return host.trust->identity_json()->at("stationId").get<std::string>();
}

// A till serving the closed network.
struct Hub {
    StationHost till{Role::Till};
    std::optional<RunningServer> server{std::in_place, ServerLimits{}, till.trust};
    std::uint16_t port() const { return server->port; }

    // The real exchange, with a code made for `role`; a joining till is allowed (or refused) by
    // staff on this till's screen once it asks.
    Result<Json> pair(StationHost& station, const std::string& name, Role role,
                      bool staff_allow = true) {
        auto made = till.trust->new_pairing_code("127.0.0.1", port(), role);
        if (!made) return fail(made.error());
        const auto code = (*made)["code"].get<std::string>();
        auto joining = std::async(std::launch::async, [&] {
            return pair_with_till(*station.trust, "127.0.0.1", port(), code, name);
        });
        if (role == Role::Till) {
            if (!wait_until([&] { return !till.trust->pending_join().is_null(); }))
                return fail("no request on the till's screen");
            const auto request = till.trust->pending_join();
            EXPECT_EQ(request["name"], name);
            EXPECT_EQ(request["address"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
            EXPECT_TRUE(
                till.trust->answer_join(request["stationId"].get<std::string>(), staff_allow));
        }
        return joining.get();
    }
};

// A till standing by holds a proven link to the hub and keeps the roster it hears there, as the
// hub supervisor's link does.
std::unique_ptr<TestClient> link_till(std::uint16_t port, StationTrust& till) {
    Json welcome;
    auto client = connect_station(port, till, &welcome);
    if (auto roster = welcome["data"].find("roster"); roster != welcome["data"].end()) {
        auto saved = till.save_hub_roster(*roster);
        EXPECT_TRUE(saved) << saved.error();
    }
    return client;
}

// Whether `port` lets in a client that proves with `secret` as `station_id` in `role`: the proof
// computed from a station's own file, as anyone who copied it would.
bool claim(std::uint16_t port, const stations::Key& secret, const std::string& station_id,
           Role role, bool holder = false) {
    TestClient client(port);
    auto challenge = parsed(client.read_text())["data"];
    const stations::ProofInput input{
        challenge["restaurant_id"].get<std::string>(), challenge["nonce"].get<std::string>(),
        stations::random_nonce(), station_id, std::string(stations::role_name(role))};
    Json answer{{"station_id", station_id},
                {"role", input.role},
                {"client_nonce", input.client_nonce},
                {"proof", stations::proof(secret, stations::Side::Station, input)}};
    if (holder) answer["holder"] = true;
    client.send_text(dump_json(Json{{"message_type", "station_proof"},
                                    {"data", answer},
                                    {"source", "x"},
                                    {"timestamp", "2024-05-01T10:00:00+00:00"}}));
    boost::system::error_code ec;
    auto reply = client.try_read_text(ec);
    if (!reply) {
        const auto& reason = client.stream().reason().reason;
        // One refusal for every kind of wrong proof: nothing about ids or roles leaks.
        EXPECT_EQ(std::string(reason.data(), reason.size()), "unpaired");
        return false;
    }
    return parsed(*reply)["message_type"] == "station_welcome";
}

stations::Key secret_in_file(StationHost& host) {
    return *stations::key_from_hex(kept_file(host)["secret"].get<std::string>());
}

std::string refusal_of(std::uint16_t port, StationTrust& station) {
    try {
        connect_station(port, station);
        return "let in";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The restaurant of most tests: till A made the key and serves; till B and till T paired with
// it (B stands by with a proven link); a kitchen and a tablet.
struct Restaurant {
    Restaurant() {
        EXPECT_TRUE(a.pair(kitchen, "Grill", Role::Kitchen));
        EXPECT_TRUE(a.pair(tablet, "Terrace", Role::Tablet));
        EXPECT_TRUE(a.pair(b, "Bar", Role::Till));
        EXPECT_TRUE(a.pair(t, "Back", Role::Till));
        b_link = link_till(a.port(), *b.trust);
    }
    // Till A is gone; till B serves with what it learned over its link.
    void fail_over() {
        b_link.reset();
        a.server.reset();
        on_b.emplace(ServerLimits{}, b.trust);
    }
    Hub a;
    StationHost b{Role::Till}, t{Role::Till}, kitchen{Role::Kitchen}, tablet{Role::Tablet};
    std::unique_ptr<TestClient> b_link;
    std::optional<RunningServer> on_b;
};

}  // namespace

// A kitchen's secret proves the kitchen role and no other, on the first hub and on a till that
// took over (whose own paired list never held the kitchen), with or without claiming to hold the
// key itself.
TEST(StationTrust, AKitchensSecretProvesOnlyItsOwnRoleOnEveryHub) {
    StdoutCapture out(/*discard=*/true);
    Restaurant r;
    const auto secret = secret_in_file(r.kitchen);
    const auto id = id_of(r.kitchen);
    for (const bool took_over : {false, true}) {
        if (took_over) r.fail_over();
        const auto port = took_over ? r.on_b->port : r.a.port();
        for (const auto role : kRoles)
            for (const bool holder : {false, true})
                EXPECT_EQ(claim(port, secret, id, role, holder), role == Role::Kitchen && !holder)
                    << (took_over ? "till that took over" : "first hub") << ", claimed "
                    << stations::role_name(role) << (holder ? " as key holder" : "");
    }
    // The kitchen itself, through its host, still gets in on the till that serves.
    EXPECT_EQ(refusal_of(r.on_b->port, *r.kitchen.trust), "let in");
}

// A removed kitchen and a removed till get in nowhere: not on the till that removed them, and not
// on the till that takes over after it, neither under their own ids nor (the till, which held the
// key) under an id made up with the key it kept. The others carry on.
TEST(StationTrust, RemovalsHoldOnEveryTillBeforeAndAfterAFailover) {
    StdoutCapture out(/*discard=*/true);
    Restaurant r;
    const auto old_key = *stations::key_from_hex(kept_file(r.t).at("key").get<std::string>());
    StationHost made_up_till(Role::Till, old_key), made_up_kitchen(Role::Kitchen, old_key);

    ASSERT_TRUE(r.a.till.trust->remove_station(id_of(r.kitchen)));
    ASSERT_TRUE(r.a.till.trust->remove_station(id_of(r.t)));
    // Removing a till made a new key and closed every link: B proves again and receives it.
    boost::system::error_code ec;
    while (r.b_link->try_read_text(ec)) {
    }
    r.b_link = link_till(r.a.port(), *r.b.trust);
    EXPECT_NE(kept_file(r.b)["key"], kept_file(r.t)["key"]);

    for (const bool took_over : {false, true}) {
        if (took_over) r.fail_over();
        const auto port = took_over ? r.on_b->port : r.a.port();
        const std::string where = took_over ? "till that took over" : "first hub";
        EXPECT_EQ(refusal_of(port, *r.kitchen.trust), "refused: unpaired") << where;
        EXPECT_EQ(refusal_of(port, *r.t.trust), "refused: unpaired") << where;
        EXPECT_EQ(refusal_of(port, *made_up_till.trust), "refused: unpaired") << where;
        EXPECT_EQ(refusal_of(port, *made_up_kitchen.trust), "refused: unpaired") << where;
        EXPECT_FALSE(claim(port, secret_in_file(r.kitchen), id_of(r.kitchen), Role::Kitchen))
            << where;
        EXPECT_EQ(refusal_of(port, *r.tablet.trust), "let in") << where;
    }
    // The removals are on the roster the till that took over gives out.
    const auto roster = *r.b.trust->hub_roster();
    EXPECT_EQ(roster["removed"].size(), 2u);
}

// A code glimpsed over the counter is not enough to join as a till: a code made for another kind
// of device refuses a till, and a till's code needs staff on the pairing till's screen, which
// names the joiner and its address.
TEST(StationTrust, AGlimpsedCodeDoesNotMakeATillWithoutTheStaffsConfirmation) {
    StdoutCapture out(/*discard=*/true);
    Hub a;
    StationHost glimpser(Role::Till), tablet(Role::Tablet);
    auto as_other = a.pair(glimpser, "Glimpser", Role::Tablet);
    ASSERT_FALSE(as_other);
    EXPECT_EQ(as_other.error(),
              "The till refused the pairing: the code was made for another kind of device; make "
              "one for this device");
    auto refused = a.pair(glimpser, "Glimpser", Role::Till, /*staff_allow=*/false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The till refused the pairing: the till's staff did not allow this till to join");
    EXPECT_TRUE(kept_file(glimpser)["key"].is_null());
    EXPECT_FALSE(glimpser.trust->identity_json()->at("keyHolder").get<bool>());
    EXPECT_TRUE(a.till.trust->paired_stations()->empty());

    // A device of the code's kind joins; a till joins once staff allow it.
    ASSERT_TRUE(a.pair(tablet, "Terrace", Role::Tablet));
    ASSERT_TRUE(a.pair(glimpser, "Bar", Role::Till));
    EXPECT_TRUE(glimpser.trust->identity_json()->at("keyHolder").get<bool>());
}

// A pairing attempt belongs to the code it began with: a newer code ends it.
TEST(StationTrust, APairingAttemptEndsWithItsCode) {
    StdoutCapture out(/*discard=*/true);
    Hub a;
    StationHost joiner(Role::Tablet);
    const auto code = (*a.till.trust->new_pairing_code("127.0.0.1", a.port(), Role::Tablet))["code"]
                          .get<std::string>();
    auto hello = *joiner.trust->join_hello("Terrace");
    stations::PakeExchange exchange(
        stations::PakeExchange::Part::Joiner, code,
        pairing_context(hello["station_id"].get<std::string>(), "tablet", "Terrace"));
    hello["message"] = exchange.message_hex();
    std::unique_ptr<PairingAttempt> attempt;
    auto reply = a.till.trust->begin_pairing(hello, attempt);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(exchange.finish((*reply)["message"].get<std::string>()));
    ASSERT_TRUE(a.till.trust->new_pairing_code("127.0.0.1", a.port(), Role::Tablet));
    auto done =
        a.till.trust->finish_pairing(*attempt, Json{{"confirm", exchange.own_confirmation_hex()}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no pairing code is open on the till");
}

// Removing a till during service makes a new key. The other till, the kitchen and the tablet,
// all online, prove again with their older secrets and receive their new ones over their links;
// orders and bumps flow as before, on the first hub and after a failover. The removed till is
// refused.
TEST(StationTrust, KeyReplacementKeepsTheOthersWorkingAndShutsTheRemovedTillOut) {
    StdoutCapture out(/*discard=*/true);
    Restaurant r;
    auto grill = connect_station(r.a.port(), *r.kitchen.trust);
    auto terrace = connect_station(r.a.port(), *r.tablet.trust);
    auto back = connect_station(r.a.port(), *r.t.trust);
    const auto kitchen_before = kept_file(r.kitchen)["secret"];
    const auto tablet_before = kept_file(r.tablet)["secret"];

    ASSERT_TRUE(r.a.till.trust->remove_station(id_of(r.t)));
    for (auto* link : {grill.get(), terrace.get(), back.get(), r.b_link.get()}) {
        boost::system::error_code ec;
        while (link->try_read_text(ec)) {
        }
    }
    r.b_link = link_till(r.a.port(), *r.b.trust);
    grill = connect_station(r.a.port(), *r.kitchen.trust);
    terrace = connect_station(r.a.port(), *r.tablet.trust);
    EXPECT_NE(kept_file(r.kitchen)["secret"], kitchen_before);
    EXPECT_NE(kept_file(r.tablet)["secret"], tablet_before);
    EXPECT_EQ(refusal_of(r.a.port(), *r.t.trust), "refused: unpaired");

    auto order_flows = [](TestClient& tablet, TestClient& kitchen, const std::string& id) {
        tablet.send_text(envelope("new_order", R"({"id":")" + id + R"(","items":[]})"));
        for (;;) {
            auto heard = parsed(kitchen.read_text());
            if (heard["message_type"] != "new_order") continue;
            EXPECT_EQ(heard["data"]["id"], id);
            break;
        }
        kitchen.send_text(
            envelope("order_bump", R"({"order_id":")" + id + R"(","status":"ready"})"));
        for (;;) {
            auto heard = parsed(tablet.read_text());
            if (heard["message_type"] != "order_bump") continue;
            EXPECT_EQ(heard["source"], "kitchen:Grill");
            break;
        }
    };
    order_flows(*terrace, *grill, "after-new-key");

    // The new secrets hold on the till that takes over; the removed till stays out there too.
    grill.reset();
    terrace.reset();
    r.fail_over();
    grill = connect_station(r.on_b->port, *r.kitchen.trust);
    terrace = connect_station(r.on_b->port, *r.tablet.trust);
    order_flows(*terrace, *grill, "after-failover");
    EXPECT_EQ(refusal_of(r.on_b->port, *r.t.trust), "refused: unpaired");
}

// A station paired before secrets named their role still gets in, in its listed role only, and
// receives its role-bound secret at that proof; an old-style secret for an id not on the roster
// gets in nowhere.
TEST(StationTrust, AStationPairedBeforeRoleBoundSecretsReceivesOneAtItsNextProof) {
    StdoutCapture out(/*discard=*/true);
    Hub a;
    StationHost kitchen(Role::Kitchen);
    ASSERT_TRUE(a.pair(kitchen, "Grill", Role::Kitchen));
    const auto key = *stations::key_from_hex(
        parsed(read_file(a.till.dir / "station-network" / "station.json"))["key"]
            .get<std::string>());
    const auto id = id_of(kitchen);
    // The file as an older host kept it.
    auto old = kept_file(kitchen);
    const auto legacy = stations::legacy_station_secret(key, id);
    old["secret"] = stations::to_hex(legacy);
    write_file(kitchen.dir / "station-network" / "station.json", old.dump());
    StationTrust reloaded(stations::StationFiles(kitchen.dir / "station-network"), Role::Kitchen,
                          std::nullopt, false);

    EXPECT_FALSE(claim(a.port(), legacy, id, Role::Till));
    EXPECT_FALSE(claim(a.port(), stations::legacy_station_secret(key, "made-up-1"), "made-up-1",
                       Role::Kitchen));
    EXPECT_EQ(refusal_of(a.port(), reloaded), "let in");
    EXPECT_EQ(kept_file(kitchen)["secret"],
              stations::to_hex(stations::station_secret(key, id, Role::Kitchen)));
    EXPECT_EQ(refusal_of(a.port(), reloaded), "let in");
}

// Unproven connections have a budget of their own: clients that never prove anything cannot
// push out the stations already in.
TEST(StationTrust, UnprovenConnectionsHaveTheirOwnSmallBudget) {
    StdoutCapture out(/*discard=*/true);
    StationHost till(Role::Till), kitchen(Role::Kitchen);
    ServerLimits limits;
    limits.max_unproven_connections = 2;
    limits.proof_timeout = std::chrono::seconds(60);
    RunningServer server(limits, till.trust);
    auto made = till.trust->new_pairing_code("127.0.0.1", server.port, Role::Kitchen);
    ASSERT_TRUE(pair_with_till(*kitchen.trust, "127.0.0.1", server.port,
                               (*made)["code"].get<std::string>(), "Grill"));
    auto grill = connect_station(server.port, *kitchen.trust);
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<TestClient>(server.port));
    EXPECT_THROW(TestClient third(server.port), std::exception);
    EXPECT_TRUE(wait_until([&] { return server.state.counters->refused_connections == 1; }));
    ASSERT_TRUE(broadcast_order(server.state, Json{{"id", "o1"}}, "pos"));
    EXPECT_EQ(parsed(grill->read_text())["data"]["id"], "o1");
    idle.clear();
    grill.reset();
    EXPECT_TRUE(wait_until([&] {
        try {
            connect_station(server.port, *kitchen.trust);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
}

// The station key given in the environment is taken out of it once read: no child inherits it.
TEST(StationTrust, TheKeyInTheEnvironmentIsTakenOutOnceRead) {
    StdoutCapture out(/*discard=*/true);
    ::setenv(kStationKeyVariable, stations::to_hex(stations::random_key()).c_str(), 1);
    auto trust = station_trust_from_env(std::nullopt, "pos");
    EXPECT_EQ(std::getenv(kStationKeyVariable), nullptr);
    EXPECT_TRUE(trust->identity_json()->at("keyHolder").get<bool>());
}
