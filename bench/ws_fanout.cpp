// Station-network fan-out on loopback, side by side with a Node.js relay built on the npm `ws`
// package (bench/peers/ws; run `npm install` there first). The clients run in another process
// (bench_ws_loadgen): one sender, N receivers, 300-byte envelopes. Ours is the closed network:
// every client proves its pairing first and every message passes the role check; only the
// per-connection rate limit is lifted, since the sender here sends as fast as it can (the Node
// relay has no limits at all). `quorvane` seals every frame after the proofs, as the host does;
// `quorvane_plain` is the same server with sealing off (a switch only this benchmark uses), so the
// cost of sealing shows side by side in one run.
//
//   throughput  delivered messages per second at full speed (sender at most 256 ahead of the
//               slowest receiver, so neither server has to drop or buffer without bound)
//   latency     p50/p99 send-to-receive latency at a steady 1000 broadcasts per second
//               and the server's CPU time per delivered message
//   idle        resident memory per idle connection (server RSS growth over 500 connections;
//               the first repetition counts, later ones reuse the heap it grew)
//
// The server's CPU time per delivered message (cpu_us_per_msg) and the load generator's
// (gen_cpu_us_per_msg) are reported beside the rates: steadier than wall-clock rates on a shared
// machine, and they show whether the load generator is the bottleneck. On a busy machine run
// with --benchmark_enable_random_interleaving=true (the idle runs then go in their own run).
//
// Our server prints its console lines as it must; they go to /dev/null here, while the
// benchmark's own report goes to the real standard output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "websocket_server/listener.hpp"
#include "websocket_server/station_keys.hpp"

extern char** environ;

using namespace qrn;
namespace fs = std::filesystem;

namespace {

// A child process with pipes on its standard input and output.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_fd_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        close_stdin();
        if (pid_ > 0) {  // never kill(-1): that would signal every process we may signal
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (stdout_) std::fclose(stdout_);
    }

    std::string read_line() {
        char line[4096];
        if (std::fgets(line, sizeof line, stdout_) == nullptr) return {};
        std::string out(line);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void close_stdin() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    int wait() {
        if (pid_ <= 0) return status_;
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::FILE* stdout_ = nullptr;
    int status_ = 0;
};

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// User plus system CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

fs::path loadgen_path() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "bench_ws_loadgen";
}

enum class Server { Quorvane, QuorvanePlain, NodeWs };

const stations::Key& bench_key() {
    static const stations::Key key = stations::random_key();
    return key;
}

ServerLimits unthrottled() {
    ServerLimits limits;
    limits.messages_per_second = limits.message_burst = 1e12;
    limits.bytes_per_second = limits.byte_burst = 1e15;
    return limits;
}

struct OurServer {
    Runtime runtime{2, 1};
    WebSocketState state{runtime.network().get_executor(), unthrottled(),
                         std::make_shared<StationTrust>(stations::StationFiles(std::nullopt),
                                                        stations::Role::Till, bench_key(), false)};
    std::uint16_t port = 0;
    explicit OurServer(bool sealed) {
        state.seal_links = sealed;
        auto started = start_server(state, 0);
        if (!started || !*started) throw std::runtime_error("server did not start");
        port = **started;
    }
};

struct NodeServer {
    Child child{{"node", (fs::path(__FILE__).parent_path() / "peers/ws/relay.js").string(), "0"}};
    std::uint16_t port = 0;
    NodeServer() {
        auto line = child.read_line();
        if (line.rfind("listening ", 0) != 0)
            throw std::runtime_error("node relay did not start (npm install in bench/peers/ws?)");
        port = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    }
};

OurServer& ours() {
    static OurServer server(true);
    return server;
}
OurServer& ours_plain() {
    static OurServer server(false);
    return server;
}
NodeServer& node() {
    static NodeServer server;
    return server;
}

std::uint16_t port_of(Server s) {
    return s == Server::Quorvane        ? ours().port
           : s == Server::QuorvanePlain ? ours_plain().port
                                        : node().port;
}
pid_t pid_of(Server s) { return s == Server::NodeWs ? node().child.pid() : ::getpid(); }

// The load generator (which inherits this environment) proves its clients to our closed
// network with the station key, and seals its links unless told the server does not.
void key_for(Server s) {
    if (s == Server::NodeWs)
        ::unsetenv("QRN_STATION_KEY");
    else
        ::setenv("QRN_STATION_KEY", stations::to_hex(bench_key()).c_str(), 1);
    ::setenv("QRN_BENCH_PLAIN_LINKS", s == Server::QuorvanePlain ? "1" : "0", 1);
}

Json run_loadgen(Server s, const std::string& mode, int receivers, long messages) {
    key_for(s);
    Child gen({loadgen_path().string(), std::to_string(port_of(s)), mode, std::to_string(receivers),
               std::to_string(messages)});
    auto line = gen.read_line();
    if (gen.wait() != 0 || line.empty()) throw std::runtime_error("load generator failed");
    return Json::parse(line);
}

void BM_IdleMemory(benchmark::State& state, Server s) {
    const int connections = static_cast<int>(state.range(0));
    const pid_t pid = pid_of(s);
    for (auto _ : state) {
        const long before = rss_kib(pid);
        key_for(s);
        Child gen({loadgen_path().string(), std::to_string(port_of(s)), "idle",
                   std::to_string(connections)});
        if (gen.read_line().rfind("ready", 0) != 0) {
            state.SkipWithError("load generator failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the server settle
        const long after = rss_kib(pid);
        gen.close_stdin();
        gen.wait();
        state.counters["KiB_per_conn"] = static_cast<double>(after - before) / connections;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connections wound down
    }
}

void BM_Throughput(benchmark::State& state, Server s) {
    const int receivers = static_cast<int>(state.range(0));
    const long messages = std::max(400L, 200'000L / receivers);
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(pid_of(s));
        auto r = run_loadgen(s, "throughput", receivers, messages);
        const double cpu = cpu_seconds(pid_of(s)) - cpu_before;
        state.SetIterationTime(r["seconds"].get<double>());
        // Server CPU per delivery: steadier than wall-clock rates on a shared machine.
        state.counters["cpu_us_per_msg"] = cpu * 1e6 / r["delivered"].get<double>();
        state.counters["gen_cpu_us_per_msg"] = r["cpu_us_per_msg"].get<double>();
        state.counters["msgs_per_s"] = r["per_second"].get<double>();
        state.counters["delivered"] = r["delivered"].get<double>() / r["expected"].get<double>();
    }
}

void BM_Latency(benchmark::State& state, Server s) {
    const int receivers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto r = run_loadgen(s, "latency", receivers, 3000);
        state.SetIterationTime(r["seconds"].get<double>());
        state.counters["p50_us"] = r["p50_us"].get<double>();
        state.counters["p99_us"] = r["p99_us"].get<double>();
        state.counters["delivered"] = r["delivered"].get<double>() / r["expected"].get<double>();
    }
}

void configure(benchmark::internal::Benchmark* b, bool idle = false) {
    if (idle)
        b->Arg(500);
    else
        b->Arg(10)->Arg(100)->Arg(500);
    // Idle runs show each repetition: the first one grows the heap, later ones may reuse what it
    // freed, so their median understates the cost of a connection.
    b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(!idle)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

}  // namespace

// Idle memory first, while neither server has yet grown its heap for the busy runs.
BENCHMARK_CAPTURE(BM_IdleMemory, quorvane, Server::Quorvane)->Apply([](auto* b) {
    configure(b, true);
});
BENCHMARK_CAPTURE(BM_IdleMemory, node_ws, Server::NodeWs)->Apply([](auto* b) {
    configure(b, true);
});
BENCHMARK_CAPTURE(BM_Throughput, quorvane, Server::Quorvane)->Apply([](auto* b) { configure(b); });
BENCHMARK_CAPTURE(BM_Throughput, quorvane_plain, Server::QuorvanePlain)->Apply([](auto* b) {
    configure(b);
});
BENCHMARK_CAPTURE(BM_Throughput, node_ws, Server::NodeWs)->Apply([](auto* b) { configure(b); });
BENCHMARK_CAPTURE(BM_Latency, quorvane, Server::Quorvane)->Apply([](auto* b) { configure(b); });
BENCHMARK_CAPTURE(BM_Latency, quorvane_plain, Server::QuorvanePlain)->Apply([](auto* b) {
    configure(b);
});
BENCHMARK_CAPTURE(BM_Latency, node_ws, Server::NodeWs)->Apply([](auto* b) { configure(b); });

int main(int argc, char** argv) {
    // The report keeps the real standard output; the server's console lines go to /dev/null.
    std::fflush(stdout);
    const int report_fd = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
    __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
    std::ostream report(&report_buf);

    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report.flush();
    std::_Exit(0);  // the servers run until the process ends, as in the host
}
