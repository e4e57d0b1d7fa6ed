// The station network under abuse, measured (the behaviour itself is asserted by the tests):
//
//   memory   resident memory of the process (server and its short-lived clients) before and
//            after 10 000 connect/close cycles, after a warm-up of 1 000 (goal: within 1 MB)
//   stalled  p50/p99 time from broadcast to arrival at a station that reads, over 2 000
//            broadcasts of 2 KB at about 1 000 per second, with and without a second station
//            that is connected but never reads; the turns alternate, five of each
//
// Usage: bench_ws_abuse [cycles (10000)]. Console lines of the server go to /dev/null.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "websocket_server/broadcast.hpp"
#include "websocket_server/listener.hpp"

using namespace qrn;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kb() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    explicit Client(std::uint16_t port) {
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1", "/");
    }
};

std::size_t receivers(WebSocketState& state) {
    std::lock_guard lock(state.sender_mutex);
    return state.sender ? state.sender->receiver_count() : 0;
}

// Connections still in their handshake are not counted yet: give the server a moment first.
void wait_receivers(WebSocketState& state, std::size_t n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 2000 && receivers(state) != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void cycles(std::uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
        Client c(port);
        if (i % 2 == 0) c.ws.close(websocket::close_code::normal);
    }
}

// Delivery times in microseconds of `count` broadcasts to a reading station.
std::vector<double> delivery(WebSocketState& state, std::uint16_t port, int count) {
    Client reader(port);
    wait_receivers(state, receivers(state) + 1);
    std::vector<Clock::time_point> sent(count);
    std::vector<double> micros;
    std::thread read([&] {
        beast::flat_buffer buffer;
        for (int i = 0; i < count; ++i) {
            reader.ws.read(buffer);
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count());
            buffer.consume(buffer.size());
        }
    });
    const std::string pad(2048, 'p');
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::microseconds(1000);
        std::this_thread::sleep_until(next);
        sent[i] = Clock::now();
        (void)broadcast_order(
            state, Json{{"id", std::to_string(i)}, {"status", "served"}, {"pad", pad}}, "pos");
    }
    read.join();
    return micros;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    int saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    FILE* report = ::fdopen(saved, "w");

    Runtime runtime(2, 1);
    WebSocketState state(runtime.network().get_executor());
    auto started = start_server(state, 0);
    if (!started || !*started) return 1;
    const std::uint16_t port = **started;

    cycles(port, 1000);
    wait_receivers(state, 0);
    const long before = resident_kb();
    const auto t0 = Clock::now();
    cycles(port, n);
    wait_receivers(state, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long after = resident_kb();
    std::fprintf(report, "connect/close cycles: %d in %.1f s, %zu connections left\n", n, seconds,
                 receivers(state));
    std::fprintf(report, "resident memory: before %ld kB, after %ld kB, growth %ld kB\n", before,
                 after, after - before);

    std::vector<double> alone, beside;
    for (int turn = 0; turn < 5; ++turn) {
        auto a = delivery(state, port, 400);
        alone.insert(alone.end(), a.begin(), a.end());
        Client stalled(port);  // connected, never reads
        wait_receivers(state, 1);
        auto b = delivery(state, port, 400);
        beside.insert(beside.end(), b.begin(), b.end());
    }
    std::fprintf(report, "delivery to a reading station (us):   p50      p99\n");
    std::fprintf(report, "  alone                              %7.0f  %7.0f\n",
                 percentile(alone, 0.5), percentile(alone, 0.99));
    std::fprintf(report, "  beside a station that never reads  %7.0f  %7.0f\n",
                 percentile(beside, 0.5), percentile(beside, 0.99));
    std::fprintf(report, "  p99 ratio                          %.2fx\n",
                 percentile(beside, 0.99) / percentile(alone, 0.99));
    std::fflush(report);
    return 0;
}
