// create_order_local_first through the command layer, against the machine's bound measured in
// the same run: a bare SQLite program writing the same two rows (order and queue item) in one
// transaction per order. Both write to a file database of the same schema in a temporary folder.
//
//   bench_store_create_order --benchmark_min_time=2
//
// Compare items_per_second of CreateOrderCommand/threads:N with BareTwoRowTransaction/threads:N.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/app_state.hpp"
#include "bridge/dispatcher.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "store/orders.hpp"
#include "store/schema.hpp"

using namespace qrn;

namespace {

// A fresh folder under the system's temporary folder, removed with its contents.
struct BenchDir {
    std::filesystem::path path_;
    BenchDir() {
        auto pattern = (std::filesystem::temp_directory_path() / "qrn-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
};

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
BENCHMARK(CreateOrderCommand)->Threads(1)->Threads(4)->UseRealTime();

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

void BareTwoRowTransaction(benchmark::State& state) {
    if (state.thread_index() == 0) bare_rig = std::make_unique<BareRig>();
    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* order = nullptr;
    sqlite3_stmt* queue = nullptr;
    sqlite3_stmt* commit = nullptr;
    bool ready = false;
    for (auto _ : state) {
        if (!ready) {
            // Opened inside the timed loop's first pass so that thread 0's setup has finished;
            // one open per thread does not weigh on thousands of transactions.
            sqlite3_open_v2(bare_rig->file.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            sqlite3_busy_timeout(db, 5000);
            sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
            sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
            sqlite3_prepare_v2(
                db,
                "INSERT INTO orders (id, order_number, table_number, customer_name, "
                "customer_phone, "
                "customer_address, items, total, status, source, staff_member, created_at, "
                "updated_at) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, 'pending', 'pos', ?7, ?8, "
                "?8)",
                -1, &order, nullptr);
            sqlite3_prepare_v2(db,
                               "INSERT INTO sync_queue (id, entity_id, entity_type, action, "
                               "payload, priority, retries, queued_at) VALUES (?1, ?2, 'order', "
                               "'create', ?3, 2, 0, ?4)",
                               -1, &queue, nullptr);
            sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
            ready = true;
        }
        const std::string id = new_uuid_v4();
        const std::string number = "ORD-20250101-" + id.substr(0, 13);
        const std::string now = now_rfc3339();
        // A bare writer simply tries again when another one holds the lock past the busy wait.
        auto step_until_free = [](sqlite3_stmt* stmt) {
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_BUSY) sqlite3_reset(stmt);
            return rc;
        };
        bool ok = step_until_free(begin) == SQLITE_DONE;
        sqlite3_reset(begin);
        sqlite3_bind_text(order, 1, id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(order, 2, number.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(order, 3, 12);
        sqlite3_bind_text(order, 4, "Ayla", -1, SQLITE_STATIC);
        sqlite3_bind_text(order, 5, bare_rig->items_text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(order, 6, 52.5);
        sqlite3_bind_text(order, 7, "s-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(order, 8, now.c_str(), -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(order) == SQLITE_DONE;
        sqlite3_reset(order);
        const std::string queue_id = new_uuid_v4();
        sqlite3_bind_text(queue, 1, queue_id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue, 2, id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue, 3, bare_rig->payload_text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(queue, 4, now.c_str(), -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(queue) == SQLITE_DONE;
        sqlite3_reset(queue);
        ok = ok && step_until_free(commit) == SQLITE_DONE;
        sqlite3_reset(commit);
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    for (auto* stmt : {begin, order, queue, commit}) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareTwoRowTransaction)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
