// The console's day report over 100 000 stored orders (57 600 of them on the reported day):
// get_day_report through the command table, side by side in one run with the same statement
// run on a bare SQLite connection (no pool, no command layer, rows read and dropped).
//
//   bench_store_day_report [ORDERS [REPEATS]]     prints medians, the ratio and one JSON line

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <vector>

#include "bench_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "order_store.hpp"
#include "store/day_report.hpp"

using namespace qrn;

namespace {

// Start of the reported day in Unix milliseconds. It must agree with the date texts bound to the
// bare statement in main, which are written out there and not derived from it.
constexpr std::int64_t kFrom = 1'735'689'600'000;  // 2025-01-01T00:00:00Z
// One day later: 24 * 3600 * 1000 = 86,400,000 ms, giving 1,735,776,000,000, which is
// 2025-01-02T00:00:00Z.
constexpr std::int64_t kTo = kFrom + 24 * 3600 * 1000;

// Takes a copy, so sorting leaves the caller's times in run order for the JSON line. Nine values
// give v[4]; eight give the mean of v[3] and v[4]. The vector must not be empty, which main checks
// before calling.
double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The process clock adds up the time of all threads, so work done on a runtime thread would count
// too. 2 s and 500,000,000 ns give 2500 ms.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall-clock and CPU milliseconds of each run (the machine is shared: CPU time shows the work
// when other processes hold the cores).
struct Runs {
    std::vector<double> wall, cpu;
};

// Discards everything on the first failed run, so an empty result tells the caller of a failure.
// The CPU readings lie inside the wall-clock interval.
Runs time_runs(int repeats, const std::function<bool()>& once) {
    Runs runs;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        if (!once()) return {};
        runs.cpu.push_back(cpu_ms() - c0);
        runs.wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    const int orders = argc > 1 ? std::stoi(argv[1]) : 100'000;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 9;
    bench::BenchDir dir;
    // The orders must be in the file before either side opens it, and this step stays outside both
    // timings.
    if (bench::populate(dir.path(), orders) != 0) return 1;

    auto db = store::open_local_store(dir.path());
    if (!db) return std::cerr << db.error() << "\n", 1;
    Runtime runtime{1, 1};
    StateRegistry states;
    // The store is registered before the dispatcher is built over the registry.
    states.manage(*db);
    Dispatcher dispatcher(command_table(), states, runtime);
    const Json args = {{"fromMs", kFrom}, {"toMs", kTo}};
    std::size_t bytes = 0;
    auto command = time_runs(repeats, [&] {
        auto text = dispatcher.call_inline_text("get_day_report", args);
        if (!text) std::cerr << text.error() << "\n";
        // Holds the size from the last run, as the report prints a single figure.
        bytes = text ? text->size() : 0;
        return text.has_value();
    });

    sqlite3* raw = nullptr;
    const auto file = (dir.path() / store::kDatabaseFileName).string();
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
    const std::string sql = store::day_report_sql(false);
    int rows = 0;
    auto bare = time_runs(repeats, [&] {
        sqlite3_stmt* stmt = nullptr;
        // Preparing and finalizing happen inside the timed run, so the bare figure includes
        // compiling the statement.
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
        sqlite3_bind_text(stmt, 1, "2024-12-31", -1, SQLITE_STATIC);
        // In byte order '~' sorts after digits, '-' and 'T', so this text lies above any timestamp
        // starting with 2025-01-02. The two text bounds reach a day wider than the millisecond
        // bounds that follow.
        sqlite3_bind_text(stmt, 2, "2025-01-02~", -1, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 3, kFrom);
        sqlite3_bind_int64(stmt, 4, kTo);
        rows = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
        sqlite3_finalize(stmt);
        // The loop also ends on an error; only SQLITE_DONE means that the whole result was read.
        return rc == SQLITE_DONE;
    });
    sqlite3_close(raw);
    // Guards the medians below against empty vectors, whether from a failed run or from zero
    // repeats.
    if (command.wall.empty() || bare.wall.empty()) return 1;

    std::cout << "day report over " << orders << " orders, " << repeats
              << " runs each (medians, wall / CPU ms)\n"
              << "  get_day_report (command table, JSON text " << bytes
              << " B): " << median(command.wall) << " / " << median(command.cpu) << "\n"
              << "  bare SQLite, same statement (" << rows << " rows): " << median(bare.wall)
              << " / " << median(bare.cpu) << "\n"
              << "  ratio command / bare (wall): " << median(command.wall) / median(bare.wall)
              << "\n";
    // Carries the individual times in run order, so the spread can be judged as well as the
    // medians.
    std::cout << Json{{"orders", orders},
                      {"command_ms", command.wall},
                      {"command_cpu_ms", command.cpu},
                      {"bare_sqlite_ms", bare.wall},
                      {"bare_sqlite_cpu_ms", bare.cpu},
                      {"ratio", median(command.wall) / median(bare.wall)}}
                     .dump()
              << std::endl;
    return 0;
}
