// get_orders over a store of N orders with 5 items each, through the command table as a text
// transport runs it: the query, the parse of every row's items and the JSON text of the result.
//
//   bench_store_get_orders                          Google Benchmark view (10 000 orders)
//   bench_store_get_orders --populate DIR N         builds DIR/quorvane.local.sqlite
//   bench_store_get_orders --run DIR REPEATS [OUT]  times REPEATS listings; prints one JSON line
//
// bench/peers/store/run_get_orders.sh runs --run side by side with the Node.js peer.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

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
    std::unique_ptr<Dispatcher> dispatcher;

    explicit Listing(std::shared_ptr<store::Database> opened) : db(std::move(opened)) {
        states.manage(db);
        dispatcher = std::make_unique<Dispatcher>(command_table(), states, runtime);
    }
    Result<std::string> text() {
        return dispatcher->call_inline_text("get_orders", Json::object());
    }
};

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
        text = std::move(*listed);
    }
    if (out_path != nullptr) std::ofstream(out_path, std::ios::binary) << text;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Json line = {{"tool", "cpp"},
                 {"times_ms", times},
                 {"bytes", text.size()},
                 {"max_rss_kb", usage.ru_maxrss}};
    std::cout << line.dump() << std::endl;
    return 0;
}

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
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(GetOrders)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--populate")
        return populate(argv[2], std::stoi(argv[3]));
    if (argc >= 4 && std::string_view(argv[1]) == "--run")
        return run(argv[2], std::stoi(argv[3]), argc >= 5 ? argv[4] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
