// Sealed links: the seal itself against every frame it must refuse, then a man in the middle on
// loopback that passes the challenge, proof and welcome through and then reads, forges and replays.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "websocket_server/broadcast.hpp"
#include "websocket_server/link_seal.hpp"
#include "websocket_server/station_links.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;
using stations::LinkFault;
using stations::LinkSeal;
using stations::LinkSide;
using stations::Role;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const stations::ProofInput kInput{"0123456789abcdef", std::string(64, 'a'), std::string(64, 'b'),
                                  "station-1", "kitchen"};
const std::string kWelcome = R"({"message_type":"station_welcome","data":{"hub_proof":"x"}})";

stations::LinkRoot root_of(const stations::Key& secret) { return {secret, kInput}; }

// Both ends of one link.
struct Ends {
    explicit Ends(const stations::Key& secret = stations::Key{1})
        : station(root_of(secret), LinkSide::Station, kWelcome),
          hub(root_of(secret), LinkSide::Hub, kWelcome) {}
    LinkSeal station, hub;
};

TEST(LinkSeal, EveryFrameOpensOnceInOrderAtTheOtherEndAlone) {
    Ends link;
    const std::vector<std::string> texts = {"", "a", std::string(70'000, 'x'), R"({"order":"Ayşe"})"};
    for (const auto& text : texts) {
        const auto sealed = link.station.seal(text);
        EXPECT_EQ(sealed.size(), LinkSeal::sealed_size(text.size()));
        EXPECT_GE(LinkSeal::plain_size(sealed.size()), text.size());
        EXPECT_EQ(link.hub.open(sealed).value_or("(refused)"), text);
        EXPECT_EQ(link.station.open(link.hub.seal(text)).value_or("(refused)"), text);
    }
    EXPECT_NE(link.station.seal("same"), link.station.seal("same"));
}

// Each case feeds the hub's end the frames an attacker can make of what it saw; the first one
// refused is refused for the reason named, and so is every honest frame after it.
TEST(LinkSeal, RefusesTamperedReplayedReorderedReflectedAndForeignFrames) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(Ends&)> frames;
        LinkFault fault;
    };
    auto flip = [](std::string frame, std::size_t at) {
        frame[at] = frame[at] == 'A' ? 'B' : 'A';
        return frame;
    };
    const Case cases[] = {
        {"a changed byte in the text",
         [&](Ends& e) { return std::vector{flip(e.station.seal("bump o1"), 20)}; },
         LinkFault::FailedCheck},
        {"a changed counter",
         [&](Ends& e) { return std::vector{flip(e.station.seal("bump o1"), 4)}; },
         LinkFault::OutOfOrder},
        {"a frame cut short",
         [&](Ends& e) {
             auto f = e.station.seal("bump o1");
             return std::vector{f.substr(0, f.size() - 4)};
         },
         LinkFault::FailedCheck},
        {"the same frame twice",
         [&](Ends& e) {
             auto f = e.station.seal("bump o1");
             return std::vector{f, f};
         },
         LinkFault::Replayed},
        {"two frames swapped",
         [&](Ends& e) {
             auto first = e.station.seal("one"), second = e.station.seal("two");
             return std::vector{second, first};
         },
         LinkFault::OutOfOrder},
        {"a frame left out",
         [&](Ends& e) {
             auto first = e.station.seal("one");
             (void)e.station.seal("dropped");
             return std::vector{first, e.station.seal("three")};
         },
         LinkFault::OutOfOrder},
        {"the hub's own frame sent back to it",
         [&](Ends& e) { return std::vector{e.hub.seal("hub_heartbeat")}; },
         LinkFault::OtherDirection},
        {"a frame of another station's link",
         [&](Ends&) {
             Ends other(stations::Key{2});
             return std::vector{other.station.seal("bump o1")};
         },
         LinkFault::FailedCheck},
        {"a frame of a link whose welcome was changed on the way",
         [&](Ends&) {
             LinkSeal fooled(root_of(stations::Key{1}), LinkSide::Station, kWelcome + " ");
             return std::vector{fooled.seal("bump o1")};
         },
         LinkFault::FailedCheck},
        {"plain text", [&](Ends&) { return std::vector<std::string>{R"({"message_type":"x"})"}; },
         LinkFault::NotSealed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ends link;
        std::optional<LinkFault> fault;
        for (const auto& frame : c.frames(link)) {
            auto opened = link.hub.open(frame);
            if (!opened) {
                fault = opened.error();
                break;
            }
        }
        EXPECT_EQ(fault, c.fault);
        EXPECT_TRUE(link.hub.broken());
        EXPECT_FALSE(link.hub.open(link.station.seal("honest")).has_value());
    }
}

// ---- a relay in the middle ----------------------------------------------------------------------

// A man in the middle on loopback: passes everything through both ways and keeps a copy; on the
// way to the hub it knows where each WebSocket frame ends, so it can put its own frames between
// them or send one again.
class Relay {
  public:
    explicit Relay(std::uint16_t upstream) : upstream_(upstream) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        threads_.emplace_back([this] { accept_loop(); });
    }
    ~Relay() {
        stopping_ = true;
        boost::system::error_code ec;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
        {
            std::lock_guard lock(mutex_);
            for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
        }
        for (auto& t : threads_) t.join();
    }

    // Everything seen so far, both ways, over every connection.
    std::string wire() {
        std::lock_guard lock(mutex_);
        return wire_;
    }
    // The whole frames the station of the latest connection sent, in order.
    std::vector<std::string> station_frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // A frame of the relay's own, toward the hub, between two of the station's.
    void inject(const std::string& frame) {
        std::lock_guard lock(mutex_);
        asio::write(*to_hub_, asio::buffer(frame));
    }

    std::uint16_t port = 0;

  private:
    void accept_loop() {
        while (!stopping_) {
            auto station = std::make_shared<tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*station, ec);
            if (ec) return;
            auto hub = std::make_shared<tcp::socket>(io_);
            hub->connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), upstream_), ec);
            if (ec) return;
            std::lock_guard lock(mutex_);
            sockets_.push_back(station);
            sockets_.push_back(hub);
            to_hub_ = hub;
            frames_.clear();
            threads_.emplace_back([this, station, hub] { toward_hub(*station, *hub); });
            threads_.emplace_back([this, station, hub] { toward_station(*hub, *station); });
        }
    }

    bool read_exactly(tcp::socket& from, std::string& into, std::size_t size) {
        const auto at = into.size();
        into.resize(at + size);
        boost::system::error_code ec;
        asio::read(from, asio::buffer(into.data() + at, size), ec);
        return !ec;
    }

    void toward_hub(tcp::socket& station, tcp::socket& hub) {
        boost::system::error_code ec;
        // The upgrade request, then whole frames.
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && read_exactly(station, request, 1)) {
        }
        pass(hub, request, false);
        for (;;) {
            std::string frame;
            if (!read_exactly(station, frame, 2)) break;
            std::uint64_t size = static_cast<unsigned char>(frame[1]) & 0x7f;
            const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
            if (extra && !read_exactly(station, frame, extra)) break;
            if (extra) {
                size = 0;
                for (std::size_t i = 0; i < extra; ++i)
                    size = size << 8 | static_cast<unsigned char>(frame[2 + i]);
            }
            const bool masked = (static_cast<unsigned char>(frame[1]) & 0x80) != 0;
            if (!read_exactly(station, frame, size + (masked ? 4 : 0))) break;
            pass(hub, frame, true);
        }
        hub.shutdown(tcp::socket::shutdown_both, ec);
    }

    void toward_station(tcp::socket& hub, tcp::socket& station) {
        boost::system::error_code ec;
        char chunk[16 * 1024];
        for (;;) {
            const auto got = hub.read_some(asio::buffer(chunk), ec);
            if (ec) break;
            {
                std::lock_guard lock(mutex_);
                wire_.append(chunk, got);
            }
            asio::write(station, asio::buffer(chunk, got), ec);
            if (ec) break;
        }
        station.shutdown(tcp::socket::shutdown_both, ec);
    }

    void pass(tcp::socket& hub, const std::string& bytes, bool frame) {
        std::lock_guard lock(mutex_);
        wire_ += bytes;
        if (frame) frames_.push_back(bytes);
        boost::system::error_code ec;
        asio::write(hub, asio::buffer(bytes), ec);
    }

    std::uint16_t upstream_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<tcp::socket>> sockets_;
    std::shared_ptr<tcp::socket> to_hub_;
    std::vector<std::string> frames_;
    std::string wire_;
    std::vector<std::thread> threads_;
};

// A text frame as a client sends it (masked).
std::string client_frame(const std::string& text) {
    std::string frame(1, static_cast<char>(0x81));
    if (text.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    return frame;
}

Json parsed(const std::string& text) { return Json::parse(text); }

// The next message a station hears, apart from the hub's beat (every second, whatever happens).
Json next_message(TestClient& client) {
    for (;;) {
        auto message = parsed(client.read_text());
        if (message["message_type"] != "hub_heartbeat") return message;
    }
}

// The same for a page whose host opens what it hears.
Json next_page_message(TestClient& page, PageLinks& pages, const std::string& link) {
    for (;;) {
        auto opened = pages.open(link, {page.read_text()});
        if (!opened || opened->contains("fault")) throw std::runtime_error("the link broke");
        auto message = parsed((*opened)["texts"][0].get<std::string>());
        if (message["message_type"] != "hub_heartbeat") return message;
    }
}

// The message types a station hears until the sentinel (the hub's own beat aside).
std::vector<std::string> heard_until_sentinel(TestClient& client) {
    std::vector<std::string> seen;
    for (;;) {
        auto message = parsed(client.read_text());
        const auto type = message["message_type"].get<std::string>();
        if (type == "hub_heartbeat") continue;
        if (type == "station_heartbeat" && message["data"] == "sentinel") return seen;
        const auto& data = message["data"];
        seen.push_back(type + ":" + (data.is_object() ? data.value("order_id", "") : ""));
    }
}

// A kitchen behind a relay: the relay sees no order, and neither a forged bump nor a replayed
// frame reaches the till or the hub's keeping; each closes the kitchen's link, with the reason
// in the log.
TEST(SealedLink, ARelayThatPassesTheHandshakeCanNeitherReadNorInject) {
    StdoutCapture out;
    const auto key = stations::random_key();
    StationHost hub_host(Role::Till, key), till_host(Role::Till, key),
        kitchen_host(Role::Kitchen, key), tablet_host(Role::Tablet, key);
    RunningServer server({}, hub_host.trust);
    Relay relay(server.port);
    const std::string till_id = till_host.trust->station_id();

    auto till = connect_station(server.port, *till_host.trust);
    auto tablet = connect_station(server.port, *tablet_host.trust);
    auto kitchen = connect_station(relay.port, *kitchen_host.trust);
    ASSERT_TRUE(server.wait_receivers(3));

    // (a) The kitchen behind the relay hears the till's order; the relay sees none of it.
    const std::string order =
        R"({"id":"o1","status":"pending","customer_name":"Ayşe Yılmaz","notes":"Allergy: peanuts","items":[{"name":"Mantı","quantity":2}]})";
    till->send_text(envelope("new_order", order));
    EXPECT_EQ(next_message(*till)["data"]["id"], "o1");  // its own, echoed
    EXPECT_EQ(next_message(*kitchen)["data"]["customer_name"], "Ayşe Yılmaz");
    kitchen->send_text(envelope("order_bump", R"({"order_id":"o1","status":"ready"})"));
    EXPECT_EQ(next_message(*till)["data"]["order_id"], "o1");
    ASSERT_TRUE(wait_until([&] { return server.state.ledger->kept_for(till_id).size() == 1; }));
    for (const char* secret : {"Ayşe", "peanuts", "Mantı", "new_order", "order_bump", "ready"})
        EXPECT_EQ(relay.wire().find(secret), std::string::npos) << secret;
    EXPECT_NE(relay.wire().find("station_welcome"), std::string::npos);  // it did see the handshake

    // (b) A bump of its own making, in plain text and dressed as a sealed frame; then a frame the
    // kitchen sent, once more. Each ends the kitchen's link; nothing reaches the till.
    const std::string forged = envelope("order_bump", R"({"order_id":"o1","status":"served"})");
    // Sealed with keys of its own, with the counter the hub expects next.
    LinkSeal own(stations::LinkRoot(stations::random_key(), kInput), LinkSide::Station, kWelcome);
    (void)own.seal("first");
    const std::string attacks[] = {client_frame(forged), client_frame(own.seal(forged)), "replay"};
    const char* reasons[] = {"a frame that is not sealed", "a frame that fails its check",
                             "a replayed frame"};
    std::uint64_t closed = server.state.counters->closed_unsealed;
    for (std::size_t i = 0; i < std::size(attacks); ++i) {
        SCOPED_TRACE(reasons[i]);
        if (i > 0) kitchen = connect_station(relay.port, *kitchen_host.trust);
        const auto passed = relay.station_frames().size();
        kitchen->send_text(envelope("station_heartbeat", "null"));
        ASSERT_TRUE(wait_until([&] { return relay.station_frames().size() == passed + 1; }));
        relay.inject(attacks[i] == "replay" ? relay.station_frames().back() : attacks[i]);
        boost::system::error_code ec;
        while (kitchen->try_read_text(ec)) {
        }
        EXPECT_TRUE(wait_until([&] {
            return out.text().find(" (kitchen): " + std::string(reasons[i])) != std::string::npos;
        })) << out.text();
        EXPECT_TRUE(wait_until(
            [&] { return server.state.counters->closed_unsealed == closed + i + 1; }));
        // The refusal log lets one line a second through: the next closing gets its own line.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    tablet->send_text(envelope("station_heartbeat", R"("sentinel")"));
    // The till heard the kitchen's three honest heartbeats, and nothing of the relay's.
    EXPECT_EQ(heard_until_sentinel(*till),
              std::vector<std::string>(3, "station_heartbeat:"));
    EXPECT_EQ(server.state.ledger->kept_for(till_id).size(), 1u);  // the honest bump alone
}

// A page's link through its host: the host checks the hub's proof, keeps the keys, seals what the
// page sends and opens what it hears; at a frame that fails, the link is closed for good.
TEST(SealedLink, APageLinkIsSealedAndOpenedByItsHost) {
    StdoutCapture out;
    const auto key = stations::random_key();
    StationHost hub_host(Role::Till, key), kitchen_host(Role::Kitchen, key);
    RunningServer server({}, hub_host.trust);
    ASSERT_TRUE(broadcast_order(server.state, Json{{"id", "o1"}, {"status", "pending"}}, "pos"));
    PageLinks pages;

    TestClient page(server.port);
    auto challenge = parsed(page.read_text());
    const auto nonce = challenge["data"]["nonce"].get<std::string>();
    auto answer = kitchen_host.trust->answer_challenge(nonce, "");
    ASSERT_TRUE(answer);
    page.send_text(dump_json(Json{{"message_type", "station_proof"}, {"data", *answer},
                                  {"source", "kitchen"}, {"timestamp", "t"}}));
    const auto welcome = page.read_text();
    const auto client_nonce = (*answer)["client_nonce"].get<std::string>();
    auto opened = pages.open_link(*kitchen_host.trust, nonce, client_nonce, welcome);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(pages.open_link(*kitchen_host.trust, nonce, client_nonce, welcome))
        << "an answer is checked once";
    const auto link = (*opened)["link"].get<std::string>();

    auto heard = pages.open(link, {page.read_text(), page.read_text()});
    ASSERT_TRUE(heard);
    ASSERT_EQ((*heard)["texts"].size(), 2u);
    EXPECT_EQ(parsed((*heard)["texts"][0].get<std::string>())["message_type"], "hub_heartbeat");
    EXPECT_EQ(parsed((*heard)["texts"][1].get<std::string>())["data"]["id"], "o1");

    auto sealed = pages.seal(link, {envelope("order_bump", R"({"order_id":"o1"})")});
    ASSERT_TRUE(sealed);
    page.send_text((*sealed)[0].get<std::string>());
    EXPECT_EQ(next_page_message(page, pages, link)["source"], "kitchen");

    // A frame heard twice: the host refuses it, says why and lets go of the link.
    const auto frame = page.read_text();
    auto twice = pages.open(link, {frame, frame});
    ASSERT_TRUE(twice);
    EXPECT_EQ((*twice)["texts"].size(), 1u);
    EXPECT_EQ((*twice)["fault"], "a replayed frame");
    EXPECT_TRUE(out.wait_for_line("🚫 [WebSocket] Closing the link to the till: a replayed frame"));
    EXPECT_FALSE(pages.seal(link, {"x"}));
    EXPECT_EQ(pages.size(), 0u);
}

}  // namespace
