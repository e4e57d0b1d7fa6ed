// Stations that misbehave: cut off mid-frame, gone without a FIN, a handshake trickled in byte
// by byte, thousands of short connections. Each is dropped and logged once, its connection
// freed, and the well-behaved station keeps getting every message.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <thread>

#include "websocket_server/broadcast.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The well-behaved station still gets what is broadcast after the abuse.
void expect_served(RunningServer& server, TestClient& good, const std::string& id) {
    ASSERT_TRUE(broadcast_order(server.state, Json{{"id", id}, {"status", "pending"}}, "pos"));
    EXPECT_EQ(Json::parse(good.read_text())["data"]["id"], id);
}

// A station in a network namespace of its own, joined to ours by a veth pair. Taking its link
// down makes it vanish without a FIN, as a tablet does when its power is cut.
class NamespacedStation {
  public:
    NamespacedStation() {
        const std::string id = std::to_string(::getpid());
        const std::string net = std::to_string(::getpid() % 250);
        ns_ = "qrn-abuse-" + id;
        host_if_ = "qrnh" + id;
        peer_if_ = "qrnp" + id;
        host_ip_ = "198.18." + net + ".1";  // the benchmarking range: never a real network
        peer_ip_ = "198.18." + net + ".2";
        ok_ = run("ip netns add " + ns_) &&
              run("ip link add " + host_if_ + " type veth peer name " + peer_if_) &&
              run("ip link set " + peer_if_ + " netns " + ns_) &&
              run("ip addr add " + host_ip_ + "/30 dev " + host_if_) &&
              run("ip link set " + host_if_ + " up") &&
              run("ip -n " + ns_ + " addr add " + peer_ip_ + "/30 dev " + peer_if_) &&
              run("ip -n " + ns_ + " link set " + peer_if_ + " up");
    }
    ~NamespacedStation() {
        run("ip link del " + host_if_);
        run("ip netns del " + ns_);
    }
    bool ok() const { return ok_; }
    std::string address_prefix() const { return peer_ip_ + ":"; }

    // Connects and completes the handshake from inside the namespace.
    std::unique_ptr<websocket::stream<tcp::socket>> connect(asio::io_context& io,
                                                            std::uint16_t port) {
        std::unique_ptr<websocket::stream<tcp::socket>> ws;
        std::thread inside([&] {
            int fd = ::open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
            ::close(fd);
            auto stream = std::make_unique<websocket::stream<tcp::socket>>(io);
            boost::system::error_code ec;
            stream->next_layer().connect(tcp::endpoint(asio::ip::make_address(host_ip_), port), ec);
            if (!ec) stream->handshake(host_ip_, "/", ec);
            if (!ec) ws = std::move(stream);
        });
        inside.join();
        return ws;
    }

    bool pull_the_plug() { return run("ip -n " + ns_ + " link set " + peer_if_ + " down"); }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " 2>/dev/null").c_str()) == 0;
    }

    std::string ns_, host_if_, peer_if_, host_ip_, peer_ip_;
    bool ok_ = false;
};

}  // namespace

TEST(StationAbuse, ClientsCutOffMidFrameOrTricklingTheirHandshakeAreDroppedAndLoggedOnce) {
    StdoutCapture out;
    ServerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(400);
    RunningServer server(limits);
    TestClient good(server.port);
    ASSERT_TRUE(server.wait_receivers(1));

    // Cut off in the middle of a frame header, and in the middle of a masked payload.
    const std::string partial_frames[] = {std::string("\x81\xFE\x01", 3),
                                          std::string("\x81\x85\x01\x02\x03\x04he", 8)};
    for (const auto& bytes : partial_frames) {
        TestClient cut(server.port);
        ASSERT_TRUE(server.wait_receivers(2));
        const std::string lost = "❌ WebSocket connection lost: " + cut.address() + ": ";
        asio::write(cut.stream().next_layer(), asio::buffer(bytes));
        cut.stream().next_layer().close();
        ASSERT_TRUE(server.wait_receivers(1));
        ASSERT_TRUE(wait_until([&] { return count_of(out.text(), lost) == 1; })) << out.text();
        expect_served(server, good, "after-cut");
    }

    // A request line one byte at a time, never finished within the handshake time.
    asio::io_context io;
    tcp::socket slow(io);
    slow.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
    boost::system::error_code ec;
    for (char c : request) {
        asio::write(slow, asio::buffer(&c, 1), ec);
        if (ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    char byte;
    slow.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_TRUE(
        wait_until([&] { return count_of(out.text(), "❌ WebSocket accept error: ") == 1; }));
    expect_served(server, good, "after-trickle");
    EXPECT_EQ(server.receivers(), 1u);
}

TEST(StationAbuse, ThousandsOfShortConnectionsLeaveNoneBehind) {
    StdoutCapture discard(/*discard=*/true);
    RunningServer server;
    TestClient good(server.port);
    ASSERT_TRUE(server.wait_receivers(1));
    // Half close politely, half just drop the socket.
    for (int i = 0; i < 2000; ++i) {
        TestClient brief(server.port);
        if (i % 2 == 0) brief.close();
    }
    EXPECT_TRUE(server.wait_receivers(1)) << server.receivers();
    expect_served(server, good, "after-cycles");
}

TEST(StationAbuse, StationGoneWithoutAFinIsFoundAndDropped) {
    NamespacedStation station;
    if (!station.ok()) GTEST_SKIP() << "cannot make a network namespace with a veth pair here";
    StdoutCapture out;
    ServerLimits limits;
    limits.dead_peer_timeout = std::chrono::seconds(3);
    RunningServer server(limits);
    TestClient good(server.port);
    asio::io_context io;
    auto vanishing = station.connect(io, server.port);
    ASSERT_TRUE(vanishing);
    ASSERT_TRUE(server.wait_receivers(2));
    expect_served(server, good, "before");

    ASSERT_TRUE(station.pull_the_plug());
    // Messages meant for it pile up unacknowledged; the others still get theirs at once.
    expect_served(server, good, "while-dying");
    ASSERT_TRUE(server.wait_receivers(1));
    const std::string lost = "❌ WebSocket connection lost: " + station.address_prefix();
    const std::string failed = "❌ [WebSocket] Failed to send to client " + station.address_prefix();
    EXPECT_TRUE(wait_until([&] {
        return count_of(out.text(), lost) + count_of(out.text(), failed) == 1;
    })) << out.text();
    expect_served(server, good, "after");
}
