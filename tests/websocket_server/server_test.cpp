#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "websocket_server/admission.hpp"
#include "websocket_server/broadcast.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

Json order(const std::string& id, const std::string& status = "pending") {
    return Json{{"id", id}, {"status", status}};
}

std::string data_id(const std::string& text) {
    auto json = Json::parse(text);
    return json["data"]["id"].get<std::string>();
}

}  // namespace

TEST(WebSocketServer, SecondStartAnswersSuccessWithoutASecondListener) {
    StdoutCapture out;
    RunningServer server;
    EXPECT_TRUE(server.state.running);
    EXPECT_TRUE(out.has_line("✅ WebSocket server started on 0.0.0.0:0"));
    EXPECT_TRUE(out.has_line("✅ Local WebSocket server started on port 0"));

    auto again = start_local_websocket_server(server.state, server.port, "Kasa", "pos");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->is_null());
    EXPECT_TRUE(
        out.has_line("⚠️ WebSocket server zaten başlatılmış, tekrar başlatılmıyor"));
    // Still the first server (the second call touched nothing): a client is served.
    TestClient client(server.port);
    EXPECT_TRUE(server.wait_receivers(1));
}

TEST(WebSocketServer, PortHeldByAnotherSocketIsReportedAndLeavesTheStateUntouched) {
    asio::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::any(), 0));
    const auto port = holder.local_endpoint().port();

    Runtime runtime(1, 1);
    WebSocketState state(runtime.network().get_executor());
    auto result = start_local_websocket_server(state, port, "Kasa", "pos");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Port " + std::to_string(port) +
                                  " zaten kullanımda. Server zaten çalışıyor olabilir.");
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.sender.has_value());

    // The page may try again, for example on another port.
    auto retry = start_server(state, 0);
    ASSERT_TRUE(retry.has_value()) << retry.error();
    EXPECT_TRUE(state.running);
}

// A late station receives the open orders, oldest first, before any live message; orders that
// were served later or arrived cancelled (any case) are left out.
TEST(WebSocketServer, LateClientGetsOpenOrdersOnlyThenLiveMessages) {
    StdoutCapture out;
    RunningServer server;
    auto& state = server.state;
    ASSERT_TRUE(broadcast_order(state, order("o1"), "pos"));
    ASSERT_TRUE(broadcast_order(state, order("o2", "Cancelled"), "pos"));
    ASSERT_TRUE(broadcast_order(state, order("o3"), "pos"));
    ASSERT_TRUE(broadcast_order(state, order("o4", "preparing"), "pos"));
    ASSERT_TRUE(broadcast_order_status_update(state, "o3", "served"));

    TestClient client(server.port);
    EXPECT_EQ(data_id(client.read_text()), "o1");
    EXPECT_EQ(data_id(client.read_text()), "o4");
    ASSERT_TRUE(server.wait_receivers(1));
    ASSERT_TRUE(broadcast_order(state, order("o5"), "pos"));
    EXPECT_EQ(data_id(client.read_text()), "o5");

    EXPECT_TRUE(out.has_line(
        R"(⚠️ [WebSocket] Filtering out cancelled/served order from history: String("o2"))"));
    EXPECT_TRUE(out.has_line("📦 [WebSocket] Sending 2 filtered messages from history to client " +
                             client.address() + " (filtered out cancelled/served)"));
    EXPECT_TRUE(out.wait_for_line("✅ [WebSocket] Message sent to client " + client.address()));
}

TEST(WebSocketServer, HistoryWithOnlyClosedOrdersSendsNothing) {
    StdoutCapture out;
    RunningServer server;
    ASSERT_TRUE(broadcast_order(server.state, order("o1", "SERVED"), "pos"));
    TestClient client(server.port);
    ASSERT_TRUE(server.wait_receivers(1));
    ASSERT_TRUE(broadcast_order(server.state, order("o2"), "pos"));
    EXPECT_EQ(data_id(client.read_text()), "o2");  // o1 was not replayed
    EXPECT_TRUE(out.has_line("📦 [WebSocket] No active orders in history to send to client " +
                             client.address()));
}

// A station's envelope reaches every client, the sender included, re-encoded with the four keys in
// order; what is not a complete envelope in a text frame is never broadcast.
TEST(WebSocketServer, ClientEnvelopesAreRelayedToAllAndBadFramesAreDropped) {
    StdoutCapture out;
    RunningServer server;
    TestClient a(server.port), b(server.port);
    ASSERT_TRUE(server.wait_receivers(2));

    a.send_text(
        R"({"extra":1,"timestamp":"t1","source":"tablet","data":null,"message_type":"table_call"})");
    const std::string expected =
        R"({"message_type":"table_call","data":null,"source":"tablet","timestamp":"t1"})";
    EXPECT_EQ(a.read_text(), expected);
    EXPECT_EQ(b.read_text(), expected);
    EXPECT_TRUE(server.state.history->messages.empty());  // client messages are never stored

    const struct {
        const char* what;
        std::string frame;
        bool binary;
    } bad[] = {
        {"no timestamp", R"({"message_type":"x","data":1,"source":"s"})", false},
        {"no data", R"({"message_type":"x","source":"s","timestamp":"t"})", false},
        {"not JSON", "hello", false},
        {"wrong type", R"({"message_type":5,"data":1,"source":"s","timestamp":"t"})", false},
        {"binary envelope", envelope("binary"), true},
        {"nested past any real message",
         R"({"message_type":"x","data":)" + std::string(100000, '[') + std::string(100000, ']') +
             R"(,"source":"s","timestamp":"t"})",
         false},
    };
    for (const auto& c : bad) {
        if (c.binary)
            a.send_binary(c.frame);
        else
            a.send_text(c.frame);
        a.send_text(envelope("sentinel"));
        // Frames are handled in order, so anything broadcast would arrive before the sentinel.
        EXPECT_NE(b.read_text().find(R"("message_type":"sentinel")"), std::string::npos) << c.what;
        EXPECT_NE(a.read_text().find(R"("message_type":"sentinel")"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(out.has_line("📥 [WebSocket] Received message: hello"));
    EXPECT_TRUE(out.has_line("❌ [WebSocket] Failed to parse message"));
    EXPECT_TRUE(out.has_line("✅ [WebSocket] Parsed message type: table_call"));
    EXPECT_TRUE(out.has_line("✅ [WebSocket] Broadcasted successfully"));
    EXPECT_EQ(out.text().find("Received message: " + envelope("binary")), std::string::npos);
}

TEST(WebSocketServer, PingIsAnsweredWithTheSamePayloadAndCloseIsLogged) {
    StdoutCapture out;
    RunningServer server;
    TestClient client(server.port);
    ASSERT_TRUE(server.wait_receivers(1));

    std::vector<std::string> pongs;
    client.stream().control_callback(
        [&](websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
        });
    client.ping("kasa-1");
    client.send_text(envelope("after_ping"));
    EXPECT_NE(client.read_text().find("after_ping"), std::string::npos);
    EXPECT_EQ(pongs, std::vector<std::string>{"kasa-1"});

    const auto address = client.address();
    client.close();
    EXPECT_TRUE(out.wait_for_line("❌ WebSocket connection closed: " + address));
    EXPECT_TRUE(server.wait_receivers(0));  // the connection's receiver is gone
}

TEST(WebSocketServer, OriginRule) {
    const struct {
        std::optional<std::string> origin;
        bool allowed;
    } cases[] = {
        {std::nullopt, true},             // native station clients
        {"http://localhost:1420", true},  // the host's page during development
        {"https://pos.localhost", true},
        {"http://127.0.0.1:8765", true},
        {"http://[::1]:3000", true},
        {"qrn://localhost", true},  // the host's own page scheme
        {"https://evil.example", false},
        {"http://192.168.1.20:8765", false},  // another machine's page
        {"http://localhost.evil.example", false},
        {"null", false},  // sandboxed frame of any page
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_allowed(c.origin), c.allowed) << c.origin.value_or("(none)");
    }
}

TEST(WebSocketServer, ForeignWebPageOriginIsRefusedAtTheHandshake) {
    StdoutCapture out;
    RunningServer server;
    EXPECT_EQ(TestClient::try_handshake(server.port, "https://evil.example"),
              websocket::error::upgrade_declined);
    EXPECT_TRUE(
        out.wait_for_line("❌ WebSocket accept error: origin not allowed: https://evil.example"));
    EXPECT_FALSE(TestClient::try_handshake(server.port, "http://localhost:1420"));
    EXPECT_FALSE(TestClient::try_handshake(server.port, std::nullopt));
}

TEST(WebSocketServer, SilentConnectionIsDroppedAfterTheHandshakeTimeout) {
    StdoutCapture out;
    ServerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(200);
    RunningServer server(limits);
    asio::io_context io;
    tcp::socket raw(io);
    raw.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port));
    timeval guard{10, 0};
    ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char byte;
    boost::system::error_code ec;
    raw.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(wait_until(
        [&] { return out.text().find("❌ WebSocket accept error: ") != std::string::npos; }));
}

TEST(WebSocketServer, OversizedMessageEndsOnlyThatConnection) {
    StdoutCapture out;
    RunningServer server;
    TestClient big(server.port), other(server.port);
    ASSERT_TRUE(server.wait_receivers(2));
    const auto big_address = big.address();
    big.send_text(std::string(kMaxMessageBytes + 1, 'x'));
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    big.stream().read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(big.stream().reason().code, websocket::close_code::too_big);
    EXPECT_TRUE(out.wait_for_line("🚫 [WebSocket] Message over " + std::to_string(kMaxMessageBytes) +
                                  " bytes from " + big_address + ": connection closed"));
    EXPECT_EQ(server.state.counters->closed_oversized, 1u);
    ASSERT_TRUE(server.wait_receivers(1));

    ASSERT_TRUE(broadcast_order(server.state, order("o1"), "pos"));
    EXPECT_EQ(data_id(other.read_text()), "o1");
}

// A station that stops reading never holds up another: the reader keeps getting every message
// in order, and the stalled one later resumes in order (having lost the oldest if it fell too
// far behind). The host stays at most 512 messages ahead of the reader, so only the stalled
// client can fall behind.
TEST(WebSocketServer, StalledClientDoesNotHoldUpOthers) {
    StdoutCapture discard(/*discard=*/true);
    RunningServer server;
    TestClient stalled(server.port), reader(server.port);
    ASSERT_TRUE(server.wait_receivers(2));

    constexpr int kMessages = 3000;
    const std::string pad(16 * 1024, 'p');
    std::atomic<int> read_count{0};
    std::atomic<bool> give_up{false};
    std::thread sender([&] {
        for (int i = 0; i < kMessages && !give_up; ++i) {
            while (i - read_count > 512 && !give_up) std::this_thread::yield();
            EXPECT_TRUE(broadcast_order(server.state, Json{{"id", std::to_string(i)}, {"pad", pad}},
                                        "pos"));
        }
    });
    bool in_order = true;
    for (int i = 0; i < kMessages && in_order; ++i) {
        in_order = data_id(reader.read_text()) == std::to_string(i);
        read_count = i + 1;
    }
    give_up = true;
    sender.join();
    ASSERT_TRUE(in_order);

    int last = -1, count = 0;
    while (last != kMessages - 1) {
        int id = std::stoi(data_id(stalled.read_text()));
        ASSERT_GT(id, last);
        last = id;
        ++count;
    }
    EXPECT_LE(count, kMessages);
}

// Frames are built once per message by the host itself: payloads on both sides of the 126-byte
// and 64 KiB length encodings arrive whole and in order.
TEST(WebSocketServer, MessagesOfEveryFrameLengthFormArriveIntact) {
    StdoutCapture discard(/*discard=*/true);
    RunningServer server;
    TestClient client(server.port);
    ASSERT_TRUE(server.wait_receivers(1));
    const std::size_t pads[] = {0, 40, 100, 65'400, 65'600, 200'000};
    for (std::size_t i = 0; i < std::size(pads); ++i)
        ASSERT_TRUE(broadcast_order(
            server.state, Json{{"id", std::to_string(i)}, {"pad", std::string(pads[i], 'p')}},
            "pos"));
    for (std::size_t i = 0; i < std::size(pads); ++i) {
        auto json = Json::parse(client.read_text());
        EXPECT_EQ(json["data"]["id"], std::to_string(i));
        EXPECT_EQ(json["data"]["pad"].get<std::string>().size(), pads[i]);
        EXPECT_EQ(json["source"], "pos");
    }
}

// Pongs share the socket with a stream of broadcasts: each pong carries its ping's payload, and
// no broadcast is cut or reordered by a pong written in between.
TEST(WebSocketServer, PongsDuringAFloodOfBroadcastsNeverBreakAFrame) {
    StdoutCapture discard(/*discard=*/true);
    RunningServer server;
    TestClient client(server.port);
    ASSERT_TRUE(server.wait_receivers(1));
    std::vector<std::string> pongs;
    client.stream().control_callback(
        [&](websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
        });

    constexpr int kMessages = 600;
    std::atomic<int> read_count{0};
    std::atomic<bool> give_up{false};
    std::thread sender([&] {
        for (int i = 0; i < kMessages && !give_up; ++i) {
            while (i - read_count > 400 && !give_up) std::this_thread::yield();  // no lagging
            EXPECT_TRUE(broadcast_order(
                server.state, Json{{"id", std::to_string(i)}, {"pad", std::string(3000, 'p')}},
                "pos"));
        }
    });
    std::vector<std::string> pinged;
    bool in_order = true;
    for (int i = 0; i < kMessages && in_order; ++i) {
        if (i % 20 == 0) {
            pinged.push_back("p" + std::to_string(i));
            client.ping(pinged.back());
        }
        in_order = data_id(client.read_text()) == std::to_string(i);
        read_count = i + 1;
    }
    give_up = true;
    sender.join();
    ASSERT_TRUE(in_order);
    client.send_text(envelope("last"));  // every pong precedes the echo of this message
    while (client.read_text().find(R"("message_type":"last")") == std::string::npos) {
    }
    EXPECT_EQ(pongs, pinged);
}

// A burst of connections can use up every descriptor for a while: the server keeps listening and
// takes new stations once descriptors are free again.
TEST(WebSocketServer, AcceptResumesAfterDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own memory checks open pipes, which fail without descriptors";
#endif
    StdoutCapture out(/*discard=*/true);
    RunningServer server;
    int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 2048);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    const int open_errno = errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected =
        ::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The server's accept fails for want of a descriptor meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ::close(waiting);
    ASSERT_EQ(open_errno, EMFILE);
    ASSERT_EQ(connected, 0);

    EXPECT_TRUE(server.state.running);
    std::optional<TestClient> client;
    ASSERT_NO_THROW(client.emplace(server.port));
    ASSERT_TRUE(server.wait_receivers(1));
    ASSERT_TRUE(broadcast_order(server.state, order("o1"), "pos"));
    EXPECT_EQ(data_id(client->read_text()), "o1");
}

// A listener that stops listening is not reported as a running server: broadcasts say the server
// is not started, and the page can start it again.
TEST(WebSocketServer, ALostListenerIsReportedAsNotStarted) {
    StdoutCapture out(/*discard=*/true);
    RunningServer server;
    int listener = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == server.port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 && listening)
            listener = fd;
    }
    ASSERT_GE(listener, 0);
    ::shutdown(listener, SHUT_RDWR);  // the socket stops listening under the server
    ASSERT_TRUE(wait_until([&] { return !server.state.running; }));
    auto sent = broadcast_order(server.state, order("o1"), "pos");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "WebSocket server başlatılmamış");

    auto again = start_server(server.state, 0);
    ASSERT_TRUE(again && *again) << (again ? "" : again.error());
    TestClient client(**again);
    ASSERT_TRUE(server.wait_receivers(1));
    ASSERT_TRUE(broadcast_order(server.state, order("o2"), "pos"));
    EXPECT_EQ(data_id(client.read_text()), "o2");
}
