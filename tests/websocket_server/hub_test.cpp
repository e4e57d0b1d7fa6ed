// The take-over rule on a clock of the test's own, and the hub's account of whose orders are
// whose and what their owners still have to hear.

#include <gtest/gtest.h>

#include "websocket_server/hub_ledger.hpp"
#include "websocket_server/hub_supervisor.hpp"

using namespace qrn;
using namespace std::chrono_literals;
using Action = HubElection::Action;

namespace {

// The first flag says whether the peer is alive, the second whether it is serving as hub.
constexpr PeerView kDead{false, false}, kStandby{true, false}, kServing{true, true};

}  // namespace

// Each row is one decision by a candidate whose rank is its index in the peer list, lower going
// first. After 3000 ms without a hub the first live candidate serves. One with a live but idle
// candidate ahead of it still stays at 3000 ms and serves at 4500 ms. Two hubs at once are settled
// by rank too: the later one yields.
TEST(HubElection, TheFirstLiveCandidateTakesOverAfterTheSilenceAndAnEarlierOneServesFirst) {
    // Starting an hour past the clock's epoch keeps t0 - 1h from going below zero.
    const auto t0 = HubElection::Clock::time_point{} + 1h;
    const struct {
        const char* what;
        std::size_t me;
        std::vector<PeerView> peers;  // entry `me` is ignored
        bool serving;
        std::chrono::milliseconds since_hub;  // time since a hub was last heard
        Action expected;
    } cases[] = {
        {"hub alive: stand by", 1, {kServing, {}}, false, 0ms, Action::Stay},
        {"hub silent but not for long", 1, {kDead, {}}, false, 2900ms, Action::Stay},
        {"hub silent for 3 s: the next takes over", 1, {kDead, {}}, false, 3000ms, Action::Serve},
        {"an earlier candidate lives: it goes first", 2, {kDead, kStandby, {}}, false, 3000ms,
         Action::Stay},
        {"...unless it does not within the grace", 2, {kDead, kStandby, {}}, false, 4500ms,
         Action::Serve},
        {"a later candidate that lives does not hold me up", 1, {kDead, {}, kStandby}, false,
         3000ms, Action::Serve},
        {"another already took over: stay", 2, {kDead, kServing, {}}, false, 9000ms, Action::Stay},
        {"serving, an earlier one serves too: hand over", 1, {kServing, {}}, true, 0ms,
         Action::Yield},
        {"serving, a later one serves too: keep serving", 0, {{}, kServing}, true, 0ms,
         Action::Stay},
        {"a former hub back while another serves: stand by", 0, {{}, kServing}, false, 9000ms,
         Action::Stay},
        {"first start, nobody serves, first in line: serve", 0, {{}, kStandby}, false, 3000ms,
         Action::Serve},
    };
    for (const auto& c : cases) {
        // A fresh election for each row keeps cases apart, and the early start means that only the
        // silence since t0 can hold a decision back.
        HubElection election(t0 - 1h);  // started long ago
        election.heard_hub(t0);
        EXPECT_EQ(election.decide(t0 + c.since_hub, c.me, c.peers, c.serving), c.expected)
            << c.what;
    }
}

// Handing over must hold longer than ordinary silence. This candidate is first in line and no one
// serves, so 3 s would normally be enough, yet at 4 s it still stays. By 5 s it may serve again,
// so a failed handover does not leave the network without a hub.
TEST(HubElection, AHubThatHandsOverDoesNotTakeTheNetworkBackAtOnce) {
    const auto t0 = HubElection::Clock::time_point{} + 1h;
    HubElection election(t0 - 1h);
    election.hand_over(t0);
    const std::vector<PeerView> peers = {{}, kStandby};
    EXPECT_EQ(election.decide(t0 + 1s, 0, peers, false), Action::Stay);
    EXPECT_EQ(election.decide(t0 + 4s, 0, peers, false), Action::Stay);
    // Nobody took over after all: the first in line serves again.
    EXPECT_EQ(election.decide(t0 + 5s, 0, peers, false), Action::Serve);
}

TEST(HubLedger, KeptChangesWaitForTheOwnerAndOnlyTheOwnerSettlesThem) {
    HubLedger ledger;
    // Gives identical content for the same id, which is what makes the second keep for a1 below a
    // repeat.
    auto bump = [](const std::string& id) {
        return make_outbound(WebSocketMessage{"order_bump", Json{{"order_id", id}}, "kitchen", "t"});
    };
    ledger.note_order("a1", "till-a");
    // The first station noted for an order stays its owner, so a later note from another station
    // changes nothing.
    ledger.note_order("a1", "till-b");  // a relay does not take it over
    ledger.note_order("b1", "till-b");
    EXPECT_EQ(ledger.owner_of("a1"), "till-a");

    ledger.keep("a1", bump("a1"));
    ledger.keep("a1", bump("a1"));  // the kitchen's repeat: kept once
    ledger.keep("b1", bump("b1"));
    ledger.keep("nobody", bump("nobody"));  // no owner known: nothing to keep
    EXPECT_EQ(ledger.kept_for("till-a").size(), 1u);
    EXPECT_EQ(ledger.kept_for("till-b").size(), 1u);

    // A settlement counts only when it comes from the order's owner; from till-b the change kept
    // for till-a stays in place.
    ledger.settle("a1", "till-b");  // not its owner
    EXPECT_EQ(ledger.kept_for("till-a").size(), 1u);
    ledger.settle("a1", "till-a");
    EXPECT_TRUE(ledger.kept_for("till-a").empty());
    EXPECT_EQ(ledger.kept_for("till-b").size(), 1u);

    // Together with the b1 change still waiting, this offers kMaxKept + 11 changes. The total for
    // both owners must stop at kMaxKept, so the limit is shared by the whole ledger and not
    // granted to each owner.
    for (int i = 0; i < static_cast<int>(HubLedger::kMaxKept) + 10; ++i) {
        const auto id = "o" + std::to_string(i);
        ledger.note_order(id, "till-c");
        ledger.keep(id, bump(id));
    }
    EXPECT_EQ(ledger.kept_for("till-c").size() + ledger.kept_for("till-b").size(),
              HubLedger::kMaxKept);
}
