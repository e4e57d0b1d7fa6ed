// list_pending_sync_items over a queue of 2 000 items (1 600 new orders, 400 status updates),
// through the command table as the page's transport runs it, against its bare SELECT on a plain
// SQLite connection of its own (prepared once, every column of every row read). Both run in
// turns in one process so that the machine's noise falls on both alike.
//
//   bench_sync_listing                  medians side by side, limits 25 and 200, and the ratio
//   bench_sync_listing ROUNDS           the same with ROUNDS turns of each (default 2 000)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "order_store.hpp"
#include "store/schema.hpp"

using namespace qrn;

namespace {

constexpr int kOrders = 1'600, kUpdates = 400;

constexpr const char* kBareQuery =
    "SELECT id, COALESCE(entity_id, id) AS entity_id, entity_type, action, payload, retries, "
    "max_retries FROM sync_queue "
    "WHERE (next_attempt_at IS NULL OR next_attempt_at <= datetime('now')) "
    "AND retries < max_retries ORDER BY priority DESC, queued_at ASC LIMIT ?1";

struct Host {
    std::shared_ptr<store::Database> db;
    Runtime runtime{1, 1};
    StateRegistry states;
    std::unique_ptr<Dispatcher> dispatcher;

    explicit Host(std::shared_ptr<store::Database> opened) : db(std::move(opened)) {
        states.manage(db);
        dispatcher = std::make_unique<Dispatcher>(command_table(), states, runtime);
    }
};

// The queue as a till leaves it after a long offline service.
bool fill(Host& host) {
    for (int n = 0; n < kOrders; ++n) {
        Json order = {{"id", ""},
                      {"items", Json::parse(bench::items_text(n))},
                      {"total", 21.75 + n % 50},
                      {"status", "Pending"},
                      {"table_number", 1 + n % 40}};
        auto created = host.dispatcher->call_inline("create_order_local_first", {{"order", order}});
        if (!created) {
            std::cerr << "create_order_local_first: " << created.error() << "\n";
            return false;
        }
        if (n < kUpdates) {
            auto updated = host.dispatcher->call_inline(
                "update_order_status", {{"orderId", (*created)["order_id"]}, {"status", "Ready"}});
            if (!updated) {
                std::cerr << "update_order_status: " << updated.error() << "\n";
                return false;
            }
        }
    }
    return true;
}

// Steps the statement to its end reading every column, as any caller of it must.
std::size_t bare_listing(sqlite3_stmt* stmt, int limit) {
    sqlite3_bind_int(stmt, 1, limit);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int col = 0; col < 5; ++col) {
            sqlite3_column_text(stmt, col);
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
        }
        bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, 5));
        bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, 6));
    }
    sqlite3_reset(stmt);
    return bytes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc >= 2 ? std::stoi(argv[1]) : 2'000;
    bench::BenchDir dir;
    auto db = store::open_local_store(dir.path());
    if (!db) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    Host host(*db);
    if (!fill(host)) return 1;

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2((*db)->file().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "open: " << sqlite3_errmsg(raw) << "\n";
        return 1;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, kBareQuery, -1, &stmt, nullptr) != SQLITE_OK) {
        std::cerr << "prepare: " << sqlite3_errmsg(raw) << "\n";
        return 1;
    }

    std::printf("list_pending_sync_items over %d queued items, %d turns of each\n",
                kOrders + kUpdates, rounds);
    std::printf("%-7s %14s %14s %8s %10s\n", "limit", "command ms", "statement ms", "ratio",
                "bytes");
    for (int limit : {25, 200}) {
        const Json args = {{"limit", limit}};
        std::vector<double> command, bare;
        std::size_t text_bytes = 0;
        for (int i = 0; i < rounds + 50; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            auto text = host.dispatcher->call_inline_text("list_pending_sync_items", args);
            const double command_ms = ms_since(t0);
            if (!text) {
                std::cerr << text.error() << "\n";
                return 1;
            }
            text_bytes = text->size();
            t0 = std::chrono::steady_clock::now();
            volatile std::size_t sink = bare_listing(stmt, limit);
            (void)sink;
            const double bare_ms = ms_since(t0);
            if (i >= 50) {  // the first turns warm the caches of both
                command.push_back(command_ms);
                bare.push_back(bare_ms);
            }
        }
        std::printf("%-7d %14.4f %14.4f %8.2f %10zu\n", limit, median(command), median(bare),
                    median(command) / median(bare), text_bytes);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return 0;
}
