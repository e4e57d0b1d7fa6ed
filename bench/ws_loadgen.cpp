// Load generator of the station-network fan-out benchmark, run as its own process so the clients'
// work is not counted in the server's process. One sender and N receivers on 127.0.0.1:<port>.
//
//   bench_ws_loadgen <port> throughput <receivers> <messages>
//       sends as fast as the slowest receiver allows (at most 256 messages ahead of it) and prints
//       the delivered messages per second;
//   bench_ws_loadgen <port> latency <receivers> <messages>
//       sends 1000 messages per second and prints the p50/p99 send-to-receive latency;
//   bench_ws_loadgen <port> idle <receivers>
//       opens the connections, prints "ready", and holds them until standard input ends.
//
// Every message is a 300-byte heartbeat envelope (a type every station may send) carrying its
// sequence number and its send time. With QRN_STATION_KEY set, every client proves itself as a
// station holding that key before it counts as connected (the closed station network), and then
// seals what it sends and opens what it hears, as a station's host does (unless
// QRN_BENCH_PLAIN_LINKS=1: a server whose links are not sealed, for comparison). Clients
// connect from 127.0.0.2 upwards, eight per address, as stations on a LAN each have their own.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "websocket_server/admission.hpp"
#include "websocket_server/link_seal.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;
using boost::system::error_code;

namespace {

// The fixed text of an envelope takes 125 bytes, so two 64-bit numbers of at most 20 characters
// each always leave room for padding and the subtraction in envelope() cannot wrap. With a
// one-digit seq and a 15-digit time the pad is 300 - 125 - 16 = 159 bytes.
constexpr std::size_t kEnvelopeBytes = 300;
constexpr std::int64_t kWindow = 256;

// Steady time has an arbitrary start, so only differences mean anything. Send and receive times
// compare directly because both ends live in this process.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string envelope(std::int64_t seq, std::int64_t sent_ns) {
    const std::string head = R"({"message_type":"station_heartbeat","data":{"seq":)" +
                             std::to_string(seq) + R"(,"t":)" + std::to_string(sent_ns) +
                             R"(,"pad":")";
    const std::string tail = R"("},"source":"loadgen","timestamp":"2024-05-01T10:00:00+00:00"})";
    return head + std::string(kEnvelopeBytes - head.size() - tail.size(), 'x') + tail;
}

// Reads the digits straight after the first match of the key, so the key must include its quotes
// and colon. A missing key, or a value that does not start with a number, gives -2, which stays
// distinct from the -1 of warm-up messages.
std::int64_t field(std::string_view text, std::string_view key) {
    auto at = text.find(key);
    if (at == std::string_view::npos) return -2;
    std::int64_t value = -2;
    std::from_chars(text.data() + at + key.size(), text.data() + text.size(), value);
    return value;
}

// One thread runs all the coroutines, so the counters need no locks. run() starts a connect() per
// client, then a receive() per client, and sends through client 0. The receivers report to
// on_message(), which updates the counters and cancels the wake timer, and run() then rechecks the
// condition it waits for.
struct Generator {
    // Declared first so that it outlives the streams and the timer built on it.
    asio::io_context io{1};
    std::uint16_t port = 0;
    std::string mode;
    int receivers = 0;
    std::int64_t total = 0;

    // Held by pointer so that each stream keeps its address while the vector grows, as connect()
    // already holds references to earlier ones.
    std::vector<std::unique_ptr<Ws>> clients;  // [0] is the sender
    // Counts finished attempts, failed ones included, so that run() stops waiting even when a
    // client could not connect.
    int connected = 0;
    int failed = 0;
    std::vector<bool> warmed;
    int warm_count = 0;

    // Per sequence number, how many receivers have heard it.
    std::vector<std::uint32_t> acks;
    // The length of the unbroken run of messages, from 0, that every receiver has heard. It is
    // also the first sequence number still outstanding.
    std::int64_t all_acked = 0;
    // Counts one per receiver and message, so it is compared with total * receivers.
    std::int64_t delivered = 0;
    std::int64_t last_delivery_ns = 0;
    std::vector<std::uint32_t> latencies_us;
    // Serves as a condition variable for run(), its only waiter. No cancel can slip between
    // run()'s check and its wait, because nothing else runs on the thread in between.
    asio::steady_timer wake{io};

    std::shared_ptr<qrn::StationTrust> trust;  // set on the closed network
    bool sealed = false;                        // the links are sealed after the welcome
    // An entry stays null while its link is plain, and receive() and send() choose their path by
    // that.
    std::vector<std::unique_ptr<qrn::stations::LinkSeal>> seals;  // per client

    // The station's proof: the hub's challenge answered, its welcome checked.
    asio::awaitable<void> prove(Ws& ws, int index, error_code& ec) {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto challenge = qrn::Json::parse(beast::buffers_to_string(buffer.data()));
        // A read appends to the buffer, so the challenge must go before the welcome is read into
        // it.
        buffer.consume(buffer.size());
        const auto nonce = challenge["data"]["nonce"].get<std::string>();
        auto answer =
            trust->answer_challenge(nonce, challenge["data"]["restaurant_id"].get<std::string>());
        if (!answer) {
            ec = asio::error::access_denied;
            co_return;
        }
        const auto proof = qrn::dump_json(qrn::Json{{"message_type", "station_proof"},
                                                    {"data", *answer},
                                                    {"source", "loadgen"},
                                                    {"timestamp", "t"}});
        co_await ws.async_write(asio::buffer(proof), asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const auto welcome_text = beast::buffers_to_string(buffer.data());
        auto welcome = qrn::Json::parse(welcome_text);
        // The welcome is checked against the nonces of both sides, so the hub has to prove itself
        // too. A failure becomes access_denied, which connect() counts as a failed client.
        auto root = trust->hub_link(nonce, (*answer)["client_nonce"].get<std::string>(),
                                    welcome["data"]["hub_proof"].get<std::string>());
        if (!root)
            ec = asio::error::access_denied;
        else if (sealed)
            seals[index] = std::make_unique<qrn::stations::LinkSeal>(
                *root, qrn::stations::LinkSide::Station, welcome_text);
    }

    asio::awaitable<void> connect(Ws& ws, int index) {
        error_code ec;
        auto& socket = beast::get_lowest_layer(ws).socket();
        // Opened by hand because the socket must exist before it can be bound to a source address.
        socket.open(tcp::v4(), ec);
        // 0x7f000002 is 127.0.0.2. Clients 0 to 7 get that address, and client 20 gets 20 / 8 = 2
        // more, 127.0.0.4. Port 0 lets the system choose the port.
        const auto source =
            asio::ip::make_address_v4(0x7f000002u + static_cast<unsigned>(index / 8));
        if (!ec) socket.bind(tcp::endpoint(source, 0), ec);
        if (!ec)
            co_await beast::get_lowest_layer(ws).async_connect(
                tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            // Without this, small frames could be held back to be merged, which would show up as
            // latency.
            socket.set_option(tcp::no_delay(true), ec);
            co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                                        asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec && trust) co_await prove(ws, index, ec);
        if (ec) {
            std::cerr << "connect failed: " << ec.message() << "\n";
            ++failed;
        }
        ++connected;
        wake.cancel();
    }

    void on_message(int index, std::string_view text) {
        const auto seq = field(text, R"("seq":)");
        if (index == 0) return;  // the sender's own copy
        if (seq == -2) return;   // the hub's own beat
        if (seq < 0) {
            // Warm-up messages repeat, so the flag makes each receiver count once.
            if (!warmed[index]) {
                warmed[index] = true;
                ++warm_count;
                wake.cancel();
            }
            return;
        }
        ++delivered;
        const auto now = now_ns();
        last_delivery_ns = now;
        // Nanoseconds become whole microseconds: 1,234,567 ns is stored as 1234.
        if (mode == "latency")
            latencies_us.push_back(
                static_cast<std::uint32_t>((now - field(text, R"("t":)")) / 1000));
        // The count equals the number of receivers just once, on the last copy. With two receivers
        // and acks of 2, 2, 1, 2, all_acked stands at 2; the missing copy of message 2 moves it to
        // 4 in one go.
        if (seq < total && ++acks[seq] == static_cast<std::uint32_t>(receivers)) {
            while (all_acked < total && acks[all_acked] == static_cast<std::uint32_t>(receivers))
                ++all_acked;
            wake.cancel();
        }
    }

    asio::awaitable<void> receive(int index) {
        beast::flat_buffer buffer;
        auto& ws = *clients[index];
        for (;;) {
            error_code ec;
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto data = buffer.cdata();
            // A flat buffer is contiguous, so one view covers the message. The view is valid only
            // until the consume below.
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            if (seals[index]) {
                auto plain = seals[index]->open(text);
                if (!plain) {
                    std::cerr << "a frame did not open: "
                              << qrn::stations::link_fault_text(plain.error()) << "\n";
                    std::exit(2);
                }
                on_message(index, *plain);
            } else {
                on_message(index, text);
            }
            // Otherwise the next message would be appended and field() would find the old sequence
            // number first.
            buffer.consume(buffer.size());
        }
    }

    // Expiry and cancellation look the same to the caller, so each use sits in a loop that tests
    // its condition again.
    asio::awaitable<void> sleep_until_woken(Clock::duration limit) {
        error_code ec;
        wake.expires_after(limit);
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Callers await each send before the next, since a stream allows one write at a time. The
    // sealed text lives in this coroutine's frame until the write ends.
    asio::awaitable<void> send(const std::string& plain) {
        error_code ec;
        const std::string text = seals[0] ? seals[0]->seal(plain) : plain;
        co_await clients[0]->async_write(asio::buffer(text),
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            std::cerr << "send failed: " << ec.message() << "\n";
            std::exit(2);
        }
    }

    asio::awaitable<void> run() {
        // Sized before the clients start, because prove() stores its seal by index.
        seals.resize(receivers + 1);
        for (int i = 0; i <= receivers; ++i) {
            clients.push_back(std::make_unique<Ws>(io));
            clients.back()->read_message_max(2 * 1024 * 1024);
            clients.back()->text(true);
            asio::co_spawn(io, connect(*clients.back(), i), asio::detached);
        }
        while (connected <= receivers) co_await sleep_until_woken(std::chrono::seconds(1));
        if (failed) std::exit(2);
        if (mode == "idle") {
            std::cout << "ready " << receivers << std::endl;
            std::string line;
            // Blocks the only thread, so the event loop stands still as well and the connections
            // are just held.
            while (std::getline(std::cin, line)) {
            }
            std::exit(0);
        }
        // Both must be sized before the receivers start, as on_message() indexes them.
        warmed.assign(receivers + 1, false);
        acks.assign(total, 0);
        // The sender reads too, so that messages sent to it are drained.
        for (int i = 0; i <= receivers; ++i) asio::co_spawn(io, receive(i), asio::detached);

        // Warm-up: the server subscribes each client a little after its handshake.
        while (warm_count < receivers) {
            co_await send(envelope(-1, now_ns()));
            co_await sleep_until_woken(std::chrono::milliseconds(20));
        }
        // Lets leftover warm-up traffic drain before the CPU and time baselines are taken.
        asio::steady_timer settle(io, std::chrono::milliseconds(200));
        co_await settle.async_wait(asio::use_awaitable);

        rusage at_start{};
        ::getrusage(RUSAGE_SELF, &at_start);
        const double cpu_at_start =
            static_cast<double>(at_start.ru_utime.tv_sec + at_start.ru_stime.tv_sec) +
            (at_start.ru_utime.tv_usec + at_start.ru_stime.tv_usec) / 1e6;
        const auto start_ns = now_ns();
        const auto start = Clock::now();
        for (std::int64_t seq = 0; seq < total; ++seq) {
            if (mode == "latency") {
                // Each send is timed from the common start, not from the previous send, so a late
                // one does not shift the rest: message 250 is due at 250 ms.
                asio::steady_timer pace(io, start + std::chrono::milliseconds(seq));
                co_await pace.async_wait(asio::use_awaitable);
            } else {
                // With nothing acknowledged, messages 0 to 255 go out and 256 waits until message
                // 0 has reached every receiver.
                while (seq >= all_acked + kWindow)
                    co_await sleep_until_woken(std::chrono::seconds(1));
            }
            co_await send(envelope(seq, now_ns()));
        }
        // Stragglers get up to ten seconds, after which the result is printed with what has
        // arrived.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (all_acked < total && Clock::now() < deadline)
            co_await sleep_until_woken(std::chrono::milliseconds(100));

        // Ends at the last delivery, so the wait for stragglers does not lower the rate.
        const double seconds = (last_delivery_ns - start_ns) / 1e9;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6 - cpu_at_start;
        std::cout << R"({"delivered":)" << delivered << R"(,"expected":)" << total * receivers
                  << R"(,"seconds":)" << seconds << R"(,"per_second":)" << delivered / seconds
                  << R"(,"cpu_us_per_msg":)" << cpu * 1e6 / std::max<std::int64_t>(delivered, 1);
        if (!latencies_us.empty()) {
            std::sort(latencies_us.begin(), latencies_us.end());
            auto pct = [&](double p) {
                // With 1000 sorted samples p99 reads index 990. The clamp keeps the index inside
                // the vector.
                return latencies_us[std::min(latencies_us.size() - 1,
                                             static_cast<std::size_t>(p * latencies_us.size()))];
            };
            std::cout << R"(,"p50_us":)" << pct(0.50) << R"(,"p99_us":)" << pct(0.99);
        }
        std::cout << "}" << std::endl;
        // The receivers are still waiting on their reads and would keep the event loop running, so
        // the process ends here.
        std::exit(0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr
            << "usage: bench_ws_loadgen <port> throughput|latency|idle <receivers> [messages]\n";
        return 1;
    }
    Generator generator;
    generator.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    generator.mode = argv[2];
    generator.receivers = std::atoi(argv[3]);
    generator.total = argc > 4 ? std::atoll(argv[4]) : 0;
    // An unset or empty key leaves trust null, and the clients then skip the proof and use plain
    // links.
    if (const char* key = std::getenv("QRN_STATION_KEY"); key && *key) {
        auto parsed = qrn::stations::key_from_hex(key);
        if (!parsed) return 1;
        generator.trust = std::make_shared<qrn::StationTrust>(
            qrn::stations::StationFiles(std::nullopt), qrn::stations::Role::Till, parsed, false);
        const char* plain = std::getenv("QRN_BENCH_PLAIN_LINKS");
        generator.sealed = !(plain && std::string(plain) == "1");
    }
    asio::co_spawn(generator.io, generator.run(), asio::detached);
    generator.io.run();
    // run() leaves through std::exit on its own paths, so code 3 means the event loop ended
    // without a result.
    return 3;
}
