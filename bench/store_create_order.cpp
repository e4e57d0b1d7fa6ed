// create_order_local_first through the command layer, against the machine's bound measured in
// the same run: a bare SQLite program writing the same two rows (order and queue item) in one
// transaction per order. Both write to a file database of the same schema (triggers included)
// in a temporary folder, with the store's durability settings: a write-ahead log synced at every
// commit (journal_mode WAL, synchronous FULL), one connection per caller for the bare writer.
// The bare writer also runs with the rollback journal and EXTRA, the store's earlier setting:
// the two bare rates give the price of that journal per commit.
//
//   bench_store_create_order --run SECONDS ROUNDS   side by side, 1 and 4 callers (the figures;
//                                                   for example --run 1 15)
//   bench_store_create_order                        Google Benchmark view, one caller
//
// The folder is under TMPDIR: on a disk the sync dominates; TMPDIR=/dev/shm (memory, where a
// sync costs nothing) leaves only the work around it.
//
// The side-by-side rate is orders committed by all callers together over the wall time from the
// common start until the last caller has finished. Google Benchmark's own rate for several
// threads divides by the mean of the threads' times, which flatters writers that starve one
// another (SQLite's busy handler sleeps and is not first come, first served): a thread that gets
// its iterations done early lowers that mean while the others are still waiting.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "bench_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "store/orders.hpp"
#include "store/schema.hpp"

using namespace qrn;

namespace {

using bench::BenchDir;

Json sample_order() {
    Json items = Json::array();
    for (int i = 0; i < 3; ++i)
        items.push_back({{"product_id", "prod-" + std::to_string(i)},
                         {"quantity", i + 1},
                         {"product_name", "Margherita " + std::to_string(i)},
                         {"unit_price", 8.75},
                         {"line_total", 8.75 * (i + 1)}});
    return {{"id", ""},      {"table_number", 12},  {"customer_name", "Ayla"}, {"items", items},
            {"total", 52.5}, {"status", "Pending"}, {"staff_member", "s-1"}};
}

// A store in its own temporary folder per benchmark run.
struct CommandRig {
    BenchDir dir;
    std::shared_ptr<store::Database> db;
    Runtime runtime{1, 1};
    StateRegistry states;
    std::unique_ptr<Dispatcher> dispatcher;
    Json args = {{"order", sample_order()}};

    CommandRig() {
        auto opened = store::open_local_store(dir.path());
        if (!opened) throw std::runtime_error(opened.error());
        db = *opened;
        states.manage(db);
        states.manage(std::make_shared<AppState>());
        dispatcher = std::make_unique<Dispatcher>(command_table(), states, runtime);
    }
};

std::unique_ptr<CommandRig> command_rig;

void CreateOrderCommand(benchmark::State& state) {
    if (state.thread_index() == 0) command_rig = std::make_unique<CommandRig>();
    for (auto _ : state) {
        auto r =
            command_rig->dispatcher->call_inline("create_order_local_first", command_rig->args);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CreateOrderCommand)->UseRealTime();

// The bare bound: one connection per thread, statements prepared once, the same row texts.
struct BareRig {
    BenchDir dir;
    std::string file;
    std::string items_text;
    std::string payload_text;

    BareRig() {
        auto opened = store::open_local_store(dir.path());
        if (!opened) throw std::runtime_error(opened.error());
        file = (*opened)->file().string();
        auto order = store::Order::from_json(sample_order()).value();
        Json items = Json::array();
        for (const auto& item : order.items) items.push_back(item.to_json());
        items_text = dump_json(items);
        // Same size and shape as the command's sync payload.
        Json payload = {{"id", new_uuid_v4()},
                        {"order_number", "ORD-20250101-ABCDEF"},
                        {"table_number", 12},
                        {"customer_name", "Ayla"},
                        {"customer_phone", nullptr},
                        {"customer_address", nullptr},
                        {"items", items},
                        {"total", 52.5},
                        {"total_amount", 52.5},
                        {"status", "pending"},
                        {"source", "pos"},
                        {"order_type", nullptr},
                        {"payment_method", nullptr},
                        {"payment_status", "unpaid"},
                        {"client_order_id", new_uuid_v4()},
                        {"staff_member", "s-1"},
                        {"created_at", now_rfc3339()},
                        {"updated_at", now_rfc3339()}};
        payload_text = dump_json(payload);
    }
};

std::unique_ptr<BareRig> bare_rig;

// One bare writer: its own connection, statements prepared once, one transaction per order.
class BareWriter {
  public:
    // `mode`: "WAL" or "DELETE" (the rollback journal), kept in the file.
    BareWriter(const BareRig& rig, const char* mode, const char* synchronous) : rig_(rig) {
        sqlite3_open_v2(rig.file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, (std::string("PRAGMA journal_mode = ") + mode).c_str(), nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db_, (std::string("PRAGMA synchronous = ") + synchronous).c_str(), nullptr,
                     nullptr, nullptr);
        sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO orders (id, order_number, table_number, customer_name, "
                           "customer_phone, customer_address, items, total, status, source, "
                           "staff_member, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, NULL, "
                           "NULL, ?5, ?6, 'pending', 'pos', ?7, ?8, ?8)",
                           -1, &order_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO sync_queue (id, entity_id, entity_type, action, "
                           "payload, priority, retries, queued_at) VALUES (?1, ?2, 'order', "
                           "'create', ?3, 2, 0, ?4)",
                           -1, &queue_, nullptr);
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
    }
    ~BareWriter() {
        for (auto* stmt : {begin_, order_, queue_, commit_}) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
    BareWriter(const BareWriter&) = delete;
    BareWriter& operator=(const BareWriter&) = delete;

    // An empty text when the order is committed, else SQLite's message.
    std::string write_one() {
        const std::string id = new_uuid_v4();
        const std::string number = "ORD-20250101-" + id.substr(0, 13);
        const std::string now = now_rfc3339();
        // A bare writer simply tries again when another one holds the lock past the busy wait.
        auto step_until_free = [](sqlite3_stmt* stmt) {
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_BUSY) sqlite3_reset(stmt);
            return rc;
        };
        bool ok = step_until_free(begin_) == SQLITE_DONE;
        sqlite3_reset(begin_);
        sqlite3_bind_text(order_, 1, id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(order_, 2, number.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(order_, 3, 12);
        sqlite3_bind_text(order_, 4, "Ayla", -1, SQLITE_STATIC);
        sqlite3_bind_text(order_, 5, rig_.items_text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(order_, 6, 52.5);
        sqlite3_bind_text(order_, 7, "s-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(order_, 8, now.c_str(), -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(order_) == SQLITE_DONE;
        sqlite3_reset(order_);
        const std::string queue_id = new_uuid_v4();
        sqlite3_bind_text(queue_, 1, queue_id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue_, 2, id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue_, 3, rig_.payload_text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue_, 4, now.c_str(), -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(queue_) == SQLITE_DONE;
        sqlite3_reset(queue_);
        ok = ok && step_until_free(commit_) == SQLITE_DONE;
        sqlite3_reset(commit_);
        if (ok) return {};
        std::string error = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return error.empty() ? "failed" : error;
    }

    sqlite3* raw() const { return db_; }

  private:
    const BareRig& rig_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* order_ = nullptr;
    sqlite3_stmt* queue_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
};

void BareTwoRowTransaction(benchmark::State& state) {
    bare_rig = std::make_unique<BareRig>();
    BareWriter writer(*bare_rig, "WAL", "FULL");
    for (auto _ : state) {
        if (auto error = writer.write_one(); !error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareTwoRowTransaction)->UseRealTime();

// --- side by side ----------------------------------------------------------------------------

// `callers` threads each call `write` (which answers an error text, empty on success) until the
// time is up; the rate is every order committed over the wall time from the common start until
// the last caller has returned. Setup (`make_writer`) happens before the start.
struct Run {
    double rate;
    long orders;
};

template <class MakeWriter>
Run run_callers(int callers, double seconds, MakeWriter make_writer) {
    std::atomic<bool> stop = false;
    std::atomic<long> done = 0;
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::mutex error_mutex;
    std::string first_error;
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&] {
            auto write = make_writer();
            ++ready;
            while (!go) std::this_thread::yield();
            long mine = 0;
            while (!stop) {
                if (auto error = write(); !error.empty()) {
                    std::lock_guard lock(error_mutex);
                    if (first_error.empty()) first_error = error;
                    break;
                }
                ++mine;
            }
            done += mine;
        });
    while (ready < callers) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!first_error.empty()) throw std::runtime_error(first_error);
    return Run{static_cast<double>(done) / elapsed, done.load()};
}

// Every order reported as created is in the file, with its queue item.
void check_stored(const std::string& file, long orders) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const char* sql : {"SELECT COUNT(*) FROM orders", "SELECT COUNT(*) FROM sync_queue"}) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        long stored = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        if (stored != orders) {
            sqlite3_close_v2(db);
            throw std::runtime_error(std::string(sql) + ": " + std::to_string(stored) +
                                     " rows for " + std::to_string(orders) + " orders");
        }
    }
    sqlite3_close_v2(db);
}

double command_rate(int callers, double seconds) {
    CommandRig rig;
    Run run = run_callers(callers, seconds, [&] {
        return [&]() -> std::string {
            auto r = rig.dispatcher->call_inline("create_order_local_first", rig.args);
            return r ? std::string() : r.error();
        };
    });
    check_stored(rig.db->file().string(), run.orders);
    return run.rate;
}

double bare_rate(int callers, double seconds, const char* mode, const char* synchronous) {
    BareRig rig;
    Run run = run_callers(callers, seconds, [&] {
        auto writer = std::make_shared<BareWriter>(rig, mode, synchronous);
        return [writer] { return writer->write_one(); };
    });
    check_stored(rig.file, run.orders);
    return run.rate;
}

// The durability settings a connection runs with, to show both sides alike.
std::string durability(sqlite3* db) {
    std::string out;
    for (const char* pragma : {"PRAGMA journal_mode", "PRAGMA synchronous"}) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            out += std::string(pragma + 7) + "=" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + " ";
        sqlite3_finalize(stmt);
    }
    return out;
}

int side_by_side(double seconds, int rounds) {
    {
        CommandRig rig;
        auto conn = rig.db->acquire_reader();
        if (!conn) throw std::runtime_error(conn.error());
        std::printf("command store: %s\n", durability((*conn)->raw()).c_str());
    }
    for (auto [mode, synchronous] : {std::pair{"WAL", "FULL"}, std::pair{"DELETE", "EXTRA"}}) {
        BareRig rig;
        BareWriter writer(rig, mode, synchronous);
        std::printf("bare writer:   %s\n", durability(writer.raw()).c_str());
    }
    std::printf("folder: %s\n", std::filesystem::temp_directory_path().c_str());
    // The disk's flush time drifts a lot on a shared machine, so the three run in short turns,
    // each round starting with another, and the ratios are taken per round.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("%-8s %12s %12s %16s %14s %14s\n", "callers", "command/s", "bare/s",
                "bare rollback/s", "command/bare", "bare/rollback");
    for (int callers : {1, 4}) {
        std::vector<double> ours, bare, rollback, ratios, gains;
        for (int round = 1; round <= rounds; ++round) {
            auto one_of_each = [&](int turn) {
                if (turn == 0) ours.push_back(command_rate(callers, seconds));
                if (turn == 1) bare.push_back(bare_rate(callers, seconds, "WAL", "FULL"));
                if (turn == 2) rollback.push_back(bare_rate(callers, seconds, "DELETE", "EXTRA"));
            };
            for (int turn = 0; turn < 3; ++turn) one_of_each((turn + round) % 3);
            ratios.push_back(ours.back() / bare.back());
            gains.push_back(bare.back() / rollback.back());
            // Every round on standard error, to judge the spread.
            std::fprintf(stderr,
                         "  %d callers, round %d: command %.1f/s, bare %.1f/s, bare rollback "
                         "%.1f/s\n",
                         callers, round, ours.back(), bare.back(), rollback.back());
        }
        std::printf("%-8d %12.1f %12.1f %16.1f %14.2f %14.2f   (medians of %d rounds of %.1f s)\n",
                    callers, median(ours), median(bare), median(rollback), median(ratios),
                    median(gains), rounds, seconds);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--run") {
        try {
            return side_by_side(std::stod(argv[2]), std::stoi(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
