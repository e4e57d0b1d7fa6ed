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
#include "store/orders.hpp"
#include "store/schema.hpp"

using namespace qrn;

namespace {

using bench::BenchDir;

std::string items_text(int n) {
    Json items = Json::array();
    for (int i = 0; i < 5; ++i) {
        store::OrderItem item;
        item.product_id = "prod-" + std::to_string((n * 5 + i) % 97);
        item.quantity = static_cast<std::uint32_t>(1 + (n + i) % 3);
        item.product_name = "Product number " + std::to_string((n * 5 + i) % 97);
        item.unit_price = 4.25 + i;
        item.line_total = item.unit_price.value() * item.quantity;
        if (i % 2 == 0) item.notes = "extra napkins";
        if (i % 3 == 0) item.modifications = {"no onions", "well done"};
        if (i == 1) item.pizza_ingredients = Json{{"cheese", "extra"}, {"base", "thin"}};
        items.push_back(item.to_json());
    }
    return dump_json(items);
}

int populate(const std::filesystem::path& dir, int count) {
    auto db = store::open_local_store(dir);
    if (!db) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    auto conn = (*db)->acquire().value();
    auto tx = store::Transaction::begin_immediate(*conn).value();
    auto start = std::chrono::system_clock::from_time_t(1'735'689'600);  // 2025-01-01
    for (int n = 0; n < count; ++n) {
        auto stmt = conn->prepare(
                            "INSERT INTO orders (id, order_number, table_number, customer_name, "
                            "customer_phone, "
                            "customer_address, items, total, status, source, staff_member, "
                            "created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, 'pos', ?9, ?10, ?10)")
                        .value();
        const std::string when = rfc3339_utc(start + std::chrono::milliseconds(1500) * n);
        static const char* statuses[] = {"pending", "preparing", "ready", "served", "cancelled"};
        stmt.bind(1, "order-" + std::to_string(n))
            .bind(2, "ORD-" + std::to_string(100000 + n))
            .bind(3, std::int64_t{1 + n % 40})
            .bind(4, "Customer " + std::to_string(n % 500))
            .bind(5, "+90 555 000 " + std::to_string(n % 1000))
            .bind(6, items_text(n))
            .bind(7, 21.75 + n % 50)
            .bind(8, statuses[n % 5])
            .bind(9, "staff-" + std::to_string(n % 7))
            .bind(10, when);
        if (auto done = stmt.run(); !done) {
            std::cerr << done.error() << "\n";
            return 1;
        }
    }
    if (auto done = tx.commit(); !done) {
        std::cerr << done.error() << "\n";
        return 1;
    }
    return 0;
}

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
