// get_orders over a store of N orders with 5 items each, through the command table as a text
// transport runs it: the query, the parse of every row's items and the JSON text of the result.
//
//   bench_store_get_orders                          Google Benchmark view (10 000 orders)
//   bench_store_get_orders --populate DIR N         builds DIR/quorvane.local.sqlite
//   bench_store_get_orders --run DIR REPEATS [OUT]  times REPEATS listings; prints one JSON line
//   bench_store_get_orders --under-writes ROUNDS SECONDS RATE
//                                                   10 000 orders listed again and again, in
//                                                   turns of SECONDS with RATE orders a second
//                                                   created meanwhile and without: latency
//                                                   percentiles of both (for example 4 5 200)
//
// bench/peers/store/run_get_orders.sh runs --run side by side with the Node.js peer.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "bench_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "common/time.hpp"
#include "order_store.hpp"
#include "store/orders.hpp"
#include "store/schema.hpp"

using namespace qrn;

namespace {

using bench::BenchDir;
using bench::populate;

// The command as a text transport runs it: through the command table, result as JSON text.
struct Listing {
    std::shared_ptr<store::Database> db;
    Runtime runtime{1, 1};
    StateRegistry states;
    // Declared last, so it is destroyed before the registry and runtime it was built with.
    std::unique_ptr<Dispatcher> dispatcher;

    // The argument is moved into the member first, so the body registers the member, and does so
    // before the dispatcher is created.
    explicit Listing(std::shared_ptr<store::Database> opened) : db(std::move(opened)) {
        states.manage(db);
        dispatcher = std::make_unique<Dispatcher>(command_table(), states, runtime);
    }
    Result<std::string> text() {
        return dispatcher->call_inline_text("get_orders", Json::object());
    }
};

// Opens the store once, outside the timings, then times each listing separately. There is no
// warm-up, so the first listing is among the reported times. Any failure ends the run with status
// 1 and no JSON line.
int run(const std::filesystem::path& dir, int repeats, const char* out_path) {
    auto db = store::open_local_store(dir);
    if (!db) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    Listing listing(*db);
    std::vector<double> times;
    std::string text;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto listed = listing.text();
        auto t1 = std::chrono::steady_clock::now();
        if (!listed) {
            std::cerr << listed.error() << "\n";
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Only the last text is kept, for the byte count and the optional output file; moving it
        // happens after the clock has been read.
        text = std::move(*listed);
    }
    if (out_path != nullptr) std::ofstream(out_path, std::ios::binary) << text;
    rusage usage{};
    // On Linux ru_maxrss is the peak of the whole process in kilobytes, so it includes opening the
    // store as well as the listings.
    getrusage(RUSAGE_SELF, &usage);
    Json line = {{"tool", "cpp"},
                 {"times_ms", times},
                 {"bytes", text.size()},
                 {"max_rss_kb", usage.ru_maxrss}};
    std::cout << line.dump() << std::endl;
    return 0;
}

// Picks an element without interpolating: the index is p percent of the size, rounded down. With
// ten values, p = 50 gives index 5, the sixth smallest, and p = 100 gives 10, which is held to
// index 9, the maximum. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100 * v.size()))];
}

// The till's listing while kiosks and tablets write: a writer thread creates orders at a steady
// rate through the command table during the loaded turns, the main thread lists throughout.
int under_writes(int rounds, double seconds, double rate) {
    BenchDir dir;
    if (populate(dir.path(), 10'000) != 0) return 1;
    auto db = store::open_local_store(dir.path());
    if (!db) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    Listing listing(*db);
    // SQLite keeps the write-ahead log beside the database under the same name plus "-wal".
    const std::string log = (*db)->file().string() + "-wal";
    Json order = {{"id", ""},
                  {"items", Json::parse(bench::items_text(7))},
                  {"total", 52.5},
                  {"status", "Pending"}};
    const Json args = {{"order", order}};

    // `writing` switches the load on and off between turns, while `quit` ends the thread. The main
    // thread sets both.
    std::atomic<bool> writing = false, quit = false;
    std::atomic<long> written = 0;
    std::string write_error;
    // Filled without a lock; the main thread reads it only after joining the writer.
    std::vector<double> creates;  // the writer's own
    std::thread writer([&] {
        // A rate of 200 orders a second gives a step of 5 ms.
        const auto step = std::chrono::duration<double>(1.0 / rate);
        auto next = std::chrono::steady_clock::now();
        while (!quit) {
            if (!writing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Moves the schedule along while idle, so a loaded turn starts from the present.
                // Otherwise the writer would begin with a burst to catch up on the whole idle
                // turn.
                next = std::chrono::steady_clock::now();
                continue;
            }
            std::this_thread::sleep_until(next);
            // Advances from the planned time, not from the end of the create, to hold the average
            // rate. With a 5 ms step, a create taking 12 ms leaves two overdue ones, which then
            // run without a pause.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
            // Timed from the actual start, so time spent behind schedule is not part of the
            // create's latency.
            auto t0 = std::chrono::steady_clock::now();
            auto r = listing.dispatcher->call_inline("create_order_local_first", args);
            if (!r) {
                write_error = r.error();
                return;
            }
            creates.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            ++written;
        }
    });

    std::vector<double> idle, loaded;
    double loaded_seconds = 0;
    std::uintmax_t log_peak = 0;
    std::size_t fewest = 0, most = 0;
    for (int round = 0; round < rounds && write_error.empty(); ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order each round so that drift does not favour one side: round 0 runs idle
            // then loaded, round 1 loaded then idle.
            const bool load = (turn + round) % 2 == 1;
            const long written_before = written;
            writing = load;
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + std::chrono::duration<double>(seconds);
            // The deadline is checked only before a listing, so the last one may run past it. The
            // loaded time is therefore measured below and not taken as `seconds`.
            while (std::chrono::steady_clock::now() < end) {
                auto t0 = std::chrono::steady_clock::now();
                auto text = listing.text();
                auto t1 = std::chrono::steady_clock::now();
                if (!text) {
                    std::cerr << text.error() << "\n";
                    // The thread must be told to stop and joined before returning, since
                    // destroying a joinable std::thread terminates the program.
                    quit = true;
                    writer.join();
                    return 1;
                }
                (load ? loaded : idle)
                    .push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                std::size_t orders = 0;
                // Counts orders by the text that opens each object with an id, after the clock has
                // been read, so the search does not add to the latency.
                for (auto at = text->find("{\"id\":"); at != std::string::npos;
                     at = text->find("{\"id\":", at + 1))
                    ++orders;
                // Zero stands for no value yet, so the first count is taken as it is.
                fewest = fewest == 0 ? orders : std::min(fewest, orders);
                most = std::max(most, orders);
                // The error_code overload keeps a log file that cannot be read from throwing; that
                // sample is skipped.
                std::error_code ec;
                if (auto size = std::filesystem::file_size(log, ec); !ec)
                    log_peak = std::max(log_peak, size);
            }
            // A create already under way still finishes, so it can overlap the start of a
            // following idle turn.
            writing = false;
            if (load) {
                loaded_seconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::fprintf(stderr, "  round %d: %ld orders written\n", round + 1,
                             written.load() - written_before);
            }
        }
    }
    quit = true;
    // After the join, the writer's error text and its latencies can be read without a lock.
    writer.join();
    if (!write_error.empty()) {
        std::cerr << "create_order_local_first: " << write_error << "\n";
        return 1;
    }
    std::printf("get_orders over %zu to %zu orders, %d rounds of %.1f s idle and %.1f s loaded\n",
                fewest, most, rounds, seconds, seconds);
    std::printf("%-28s %9s %9s %9s %9s %9s\n", "store", "listings", "p50 ms", "p90 ms", "p99 ms",
                "max ms");
    // The pairs hold pointers, so building this list does not copy the sample vectors.
    for (const auto& [name, v] :
         {std::pair{"idle", &idle}, std::pair{"while orders are written", &loaded}})
        std::printf("%-28s %9zu %9.1f %9.1f %9.1f %9.1f\n", name, v->size(), percentile(*v, 50),
                    percentile(*v, 90), percentile(*v, 99), percentile(*v, 100));
    // The achieved rate divides by loaded time only. A figure below the asked rate shows that the
    // writer could not keep up.
    std::printf(
        "orders written %.1f/s (asked %.0f/s), each in p50 %.1f ms, p99 %.1f ms, max %.1f "
        "ms; largest log %.1f MB\n",
        written / loaded_seconds, rate, percentile(creates, 50), percentile(creates, 99),
        percentile(creates, 100), static_cast<double>(log_peak) / (1 << 20));
    std::printf("p99 loaded/idle %.2f\n", percentile(loaded, 99) / percentile(idle, 99));
    return 0;
}

// Populating and opening come before the loop, so they are not timed, but they are repeated
// whenever the library calls this function again to settle on an iteration count.
void GetOrders(benchmark::State& state) {
    BenchDir dir;
    if (populate(dir.path(), static_cast<int>(state.range(0))) != 0) {
        state.SkipWithError("populate failed");
        return;
    }
    Listing listing(store::open_local_store(dir.path()).value());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = listing.text();
        if (!text) state.SkipWithError(text.error().c_str());
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    // Items are orders listed, not calls: 20 iterations over 10,000 orders count as 200,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(GetOrders)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

// The program's own modes are tried first, and each returns before Google Benchmark sees the
// arguments. A mode given too few arguments falls through to the benchmark view.
int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--populate")
        return populate(argv[2], std::stoi(argv[3]));
    if (argc >= 5 && std::string_view(argv[1]) == "--under-writes")
        return under_writes(std::stoi(argv[2]), std::stod(argv[3]), std::stod(argv[4]));
    if (argc >= 4 && std::string_view(argv[1]) == "--run")
        return run(argv[2], std::stoi(argv[3]), argc >= 5 ? argv[4] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
