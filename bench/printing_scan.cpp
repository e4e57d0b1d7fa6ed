// The LAN printer scan over 127.0.0.0/24 (all loopback) with three listeners on port 9100: wall
// time per scan and the threads the scan adds while it runs. Loopback refuses unused addresses
// at once, so this measures the scan's own cost; on a real LAN, silent hosts add the 180 ms
// connect limit once (all probes run together).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "printing/discovery.hpp"

namespace {

int listen_on(const char* address, int backlog = 512) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9100);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts and drops the connections the scan left in a listener's backlog.
void drain(int fd) {
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        ::close(c);
    }
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    }
    return -1;
}

void BM_ScanLoopbackSubnet(benchmark::State& state) {
    std::vector<int> listeners;
    for (const char* address : {"127.0.0.9", "127.0.0.10", "127.0.0.200"}) {
        int fd = listen_on(address);
        if (fd < 0) {
            state.SkipWithError("cannot listen on 127.0.0.N:9100");
            for (int l : listeners) ::close(l);
            return;
        }
        listeners.push_back(fd);
    }
    qrn::NetworkScanOptions options;
    options.local_address = [] { return qrn::Result<std::string>("127.0.0.1"); };

    // A sampler thread records the most threads the process had while a scan ran.
    std::atomic<bool> scanning{false}, stop{false};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
        while (!stop) {
            if (scanning) {
                int n = thread_count();
                if (n > peak) peak = n;
            }
            std::this_thread::yield();
        }
    });
    const int baseline = thread_count();  // includes the sampler

    std::size_t found = 0;
    for (auto _ : state) {
        scanning = true;
        auto printers = qrn::scan_escpos_network_printers(options);
        scanning = false;
        found = printers ? printers->size() : 0;
        state.PauseTiming();
        for (int fd : listeners) drain(fd);
        state.ResumeTiming();
    }
    stop = true;
    sampler.join();
    for (int fd : listeners) ::close(fd);
    state.counters["printers_found"] = static_cast<double>(found);
    state.counters["threads_added_by_scan"] = static_cast<double>(std::max(0, peak - baseline));
}
BENCHMARK(BM_ScanLoopbackSubnet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// Every host of 127.0.1.0/24 silent: each has a listener whose accept queue is already full, so
// the kernel drops the scan's SYNs and every probe runs into the 180 ms connect limit, as
// hosts that do not answer on a LAN do.
void BM_ScanSilentSubnet(benchmark::State& state) {
    std::vector<int> fds;
    auto close_all = [&] {
        for (int fd : fds) ::close(fd);
    };
    for (int n = 2; n <= 254; ++n) {
        std::string address = "127.0.1." + std::to_string(n);
        int listener = listen_on(address.c_str(), 0);
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(9100);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (listener < 0 || filler < 0 ||
            ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            state.SkipWithError("cannot prepare the silent hosts");
            close_all();
            return;
        }
        fds.push_back(listener);
        fds.push_back(filler);
    }
    qrn::NetworkScanOptions options;
    options.local_address = [] { return qrn::Result<std::string>("127.0.1.1"); };
    std::size_t found = 0;
    for (auto _ : state) {
        auto printers = qrn::scan_escpos_network_printers(options);
        found = printers ? printers->size() : 0;
    }
    close_all();
    state.counters["printers_found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanSilentSubnet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
