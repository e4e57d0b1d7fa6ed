// A flood from a station that passes the pairing proof (a paired device gone rogue: the worst
// case, since an unpaired client is closed at its first message), measured:
//
//   memory    resident memory of the host before, at its peak during, and after the flood:
//             40 messages of 1 MiB, then 10 000 messages of 200 KiB (each over the limits of
//             size or rate: dropped, and the connection closed and opened again by the flooder)
//   delivery  p50/p99 time from broadcast to arrival at a paired kitchen that reads, for 300-byte
//             orders at about 500 per second, in quiet turns and in turns beside the flood,
//             alternating in one run
//
// The host reads a sender over its rate no faster than the rate allows, so the flooder is slowed
// down by its own socket: the flood stops after the messages or after a time limit, whichever
// comes first, and the report says how many it got to send.
//
// Usage: bench_ws_flood [messages of 200 KiB (10000)] [seconds (30)] [open] [unthrottled].
// With "open" the server runs the open network (legacy stations), whose bounds must hold just the
// same; "unthrottled" lifts the rate limit, so that every message under the size limit is relayed
// and only the byte bounds of the replay, the channel and the writers keep the memory in check.
// Console lines of the server go to /dev/null.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "websocket_server/broadcast.hpp"
#include "websocket_server/link_seal.hpp"
#include "websocket_server/listener.hpp"

using namespace qrn;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A station's connection, proven (and then sealed) when the network is closed.
struct Link {
    std::unique_ptr<websocket::stream<tcp::socket>> ws;
    std::unique_ptr<stations::LinkSeal> seal;
    explicit operator bool() const { return ws != nullptr; }
    websocket::stream<tcp::socket>* operator->() { return ws.get(); }
    void write(const std::string& text, boost::system::error_code& ec) {
        ws->write(asio::buffer(seal ? seal->seal(text) : text), ec);
    }
    // The next text heard, opened; empty at the end (or at a frame that does not open).
    std::optional<std::string> read(beast::flat_buffer& buffer) {
        boost::system::error_code ec;
        buffer.consume(buffer.size());
        ws->read(buffer, ec);
        if (ec) return std::nullopt;
        auto text = beast::buffers_to_string(buffer.data());
        if (!seal) return text;
        auto plain = seal->open(text);
        if (!plain) return std::nullopt;
        return std::move(*plain);
    }
};

// Empty when refused.
Link connect(asio::io_context& io, std::uint16_t port, StationTrust* trust) {
    Link link;
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    boost::system::error_code ec;
    ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) ws->handshake("127.0.0.1", "/", ec);
    if (ec) return link;
    ws->read_message_max(64 * 1024 * 1024);
    if (!trust) {
        link.ws = std::move(ws);
        return link;
    }
    beast::flat_buffer buffer;
    ws->read(buffer, ec);
    if (ec) return link;
    auto challenge = Json::parse(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    const auto nonce = challenge["data"]["nonce"].get<std::string>();
    auto answer = trust->answer_challenge(nonce, "");
    if (!answer) return link;
    ws->text(true);
    ws->write(asio::buffer(dump_json(Json{{"message_type", "station_proof"},
                                          {"data", *answer},
                                          {"source", "bench"},
                                          {"timestamp", "t"}})),
              ec);
    buffer.consume(buffer.size());
    if (!ec) ws->read(buffer, ec);  // the welcome
    if (ec) return link;
    const auto welcome_text = beast::buffers_to_string(buffer.data());
    auto root = trust->hub_link(nonce, (*answer)["client_nonce"].get<std::string>(),
                                Json::parse(welcome_text)["data"].value("hub_proof", ""));
    if (!root) return link;
    link.seal =
        std::make_unique<stations::LinkSeal>(*root, stations::LinkSide::Station, welcome_text);
    link.ws = std::move(ws);
    return link;
}

std::string order_envelope(std::size_t bytes) {
    const std::string head =
        R"({"message_type":"new_order","data":{"id":"flood","items":[],"pad":")";
    const std::string tail = R"("},"source":"x","timestamp":"t"})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// Sends `count` messages of `bytes`, opening a new connection whenever the host closes one.
struct Flood {
    long sent = 0;
    long connections = 0;
};

Flood flood(std::uint16_t port, StationTrust* trust, int count, std::size_t bytes,
            const std::atomic<bool>& stop) {
    asio::io_context io;
    const auto text = order_envelope(bytes);
    long sent = 0, connections = 0;
    Link ws;
    // A write blocked by the host's throttle ends when the time is up.
    std::thread watchdog([&] {
        while (!stop && sent < count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        io.stop();
        if (ws) {
            boost::system::error_code ignored;
            ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        }
    });
    while (sent < count && !stop) {
        if (!ws) {
            ws = connect(io, port, trust);
            ++connections;
            if (!ws) continue;
            ws->text(true);
        }
        boost::system::error_code ec;
        ws.write(text, ec);
        if (ec)
            ws = Link{};
        else
            ++sent;
    }
    watchdog.join();
    return {sent, connections};
}

// Delivery times in microseconds of `count` broadcasts to a reading station. A station that lags
// too far behind loses the oldest messages (the channel's bounds): those are left out, counted
// in `lost`.
std::vector<double> delivery(WebSocketState& state, Link& reader, int count, long& lost) {
    std::vector<Clock::time_point> sent(count);
    std::vector<double> micros;
    std::atomic<int> announced{0};
    std::atomic<bool> done{false};
    std::thread read([&] {
        beast::flat_buffer buffer;
        for (;;) {
            auto text = reader.read(buffer);
            if (!text) break;
            auto json = Json::parse(*text, nullptr, false);
            if (!json.is_object() || !json["data"].is_object()) continue;
            const auto& data = json["data"];
            if (data.contains("end")) break;
            if (!data.contains("seq")) continue;
            const int seq = data["seq"].get<int>();
            while (announced <= seq) std::this_thread::yield();
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent[seq]).count());
        }
        done = true;
    });
    const std::string pad(200, 'p');
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::microseconds(2000);
        std::this_thread::sleep_until(next);
        sent[i] = Clock::now();
        announced = i + 1;
        (void)broadcast_order(state, Json{{"id", "q" + std::to_string(i)}, {"seq", i}, {"pad", pad}},
                              "pos");
    }
    // The end of the turn, said until the reader hears it (it may lose one too).
    for (int i = 0; !done; ++i) {
        (void)broadcast_order(state, Json{{"id", "end" + std::to_string(i)}, {"end", true}}, "pos");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    read.join();
    lost += count - static_cast<long>(micros.size());
    return micros;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    const int big_count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int limit_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    bool open = false, unthrottled = false;
    for (int i = 3; i < argc; ++i) {
        open = open || std::strcmp(argv[i], "open") == 0;
        unthrottled = unthrottled || std::strcmp(argv[i], "unthrottled") == 0;
    }
    ServerLimits limits;
    if (unthrottled) {
        limits.messages_per_second = limits.message_burst = 1e12;
        limits.bytes_per_second = limits.byte_burst = 1e15;
    }
    int saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    FILE* report = ::fdopen(saved, "w");

    const auto key = stations::random_key();
    auto hub = std::make_shared<StationTrust>(stations::StationFiles(std::nullopt),
                                              stations::Role::Till, key, open);
    StationTrust kitchen(stations::StationFiles(std::nullopt), stations::Role::Kitchen, key, false);
    StationTrust rogue(stations::StationFiles(std::nullopt), stations::Role::Till, key, false);
    Runtime runtime(2, 1);
    WebSocketState state(runtime.network().get_executor(), limits, hub);
    auto started = start_server(state, 0);
    if (!started || !*started) return 1;
    const std::uint16_t port = **started;
    StationTrust* prove_kitchen = open ? nullptr : &kitchen;
    StationTrust* prove_rogue = open ? nullptr : &rogue;

    asio::io_context io;
    auto reader = connect(io, port, prove_kitchen);
    if (!reader) return 1;
    long lost_warm = 0, lost_beside = 0, lost_quiet = 0;
    (void)delivery(state, reader, 200, lost_warm);  // warm-up
    malloc_trim(0);
    const long before = resident_kb();

    std::atomic<bool> stop{false}, stop_flood{false}, flooding{false};
    std::atomic<long> peak{before};
    Flood big{}, huge{};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), resident_kb());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto flood_start = Clock::now();
    flooding = true;
    std::thread flooder([&] {
        huge = flood(port, prove_rogue, 40, 1024 * 1024, stop_flood);
        big = flood(port, prove_rogue, big_count, 200 * 1024, stop_flood);
        flooding = false;
    });

    std::vector<double> quiet, beside;
    int turns = 0;
    // Turns beside the flood for as long as it lasts; as many quiet turns after it.
    while (flooding) {
        if (Clock::now() - flood_start > std::chrono::seconds(limit_seconds)) stop_flood = true;
        auto b = delivery(state, reader, 500, lost_beside);
        beside.insert(beside.end(), b.begin(), b.end());
        ++turns;
    }
    flooder.join();
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    for (int i = 0; i < std::max(turns, 2); ++i) {
        auto q = delivery(state, reader, 500, lost_quiet);
        quiet.insert(quiet.end(), q.begin(), q.end());
    }
    stop = true;
    sampler.join();
    malloc_trim(0);
    const long after = resident_kb();

    std::fprintf(report,
                 "network: %s; flood for %.1f s: %ld of 40 x 1 MiB and %ld of %d x 200 KiB sent, "
                 "over %ld connections\n",
                 open ? (unthrottled ? "open (legacy), no rate limit" : "open (legacy)")
                      : (unthrottled ? "closed (the flooder is paired), no rate limit"
                                     : "closed (the flooder is paired)"),
                 flood_seconds,
                 huge.sent, big.sent, big_count, huge.connections + big.connections);
    std::fprintf(report,
                 "resident memory: before %ld kB, peak %ld kB (+%ld kB), after %ld kB (+%ld kB)\n",
                 before, peak.load(), peak.load() - before, after, after - before);
    std::fprintf(report, "host counters: %s\n", state.counters->to_json().dump().c_str());
    std::fprintf(report, "delivery to a paired kitchen (us):   p50      p99   (n, lost)\n");
    std::fprintf(report, "  quiet                             %7.0f  %7.0f  %zu, %ld\n",
                 percentile(quiet, 0.5), percentile(quiet, 0.99), quiet.size(), lost_quiet);
    std::fprintf(report, "  beside the flood                  %7.0f  %7.0f  %zu, %ld\n",
                 percentile(beside, 0.5), percentile(beside, 0.99), beside.size(), lost_beside);
    std::fprintf(report, "  p99 ratio                         %.2fx\n",
                 percentile(beside, 0.99) / std::max(1.0, percentile(quiet, 0.99)));
    std::fflush(report);
    std::_Exit(0);
}
