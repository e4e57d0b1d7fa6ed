// Power cuts at random points while orders are created, their status changed, print jobs
// recorded and marked, and synced items removed, and at the checkpoint of a clean exit: after
// the cut the disk holds only what was synced, and the reopened store must still be whole and
// hold every write it answered. The log is checkpointed every few commits here, so cuts also
// land in checkpoints and in the log starting over.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "store/orders.hpp"
#include "store/power_cut_vfs.hpp"
#include "store/print_jobs.hpp"
#include "store/store_fixture.hpp"
#include "sync/queue.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

struct Answered {
    std::vector<std::string> orders;
    std::set<std::string> ready, synced, printed_jobs;
};

store::Order order(const std::string& id) {
    Json o = {{"id", id},
              {"items", Json::array({{{"product_id", "p1"}, {"quantity", 2}}})},
              {"total", 12.5},
              {"status", "Pending"}};
    return store::Order::from_json(o).value();
}

// What a till does through a service; it stops at the first failure, as the page would.
void till_work(store::Database& db, Answered& answered) {
    for (int i = 0; i < 6; ++i) {
        const std::string id = "pc-" + std::to_string(i);
        if (!store::insert_order_local(db, order(id))) return;
        answered.orders.push_back(id);
        auto job = store::enqueue_print_job(db, id, std::nullopt, std::nullopt, "{}");
        if (!job || !store::mark_print_job_printed(db, *job)) return;
        answered.printed_jobs.insert(*job);
        if (i % 2 == 0) {
            if (!store::update_order_status(db, id, "Ready")) return;
            answered.ready.insert(id);
        }
        if (i % 3 == 0) {
            if (!sync::mark_sync_entity_synced(db, id, "order")) return;
            answered.synced.insert(id);
        }
    }
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Counts of violations by invariant.
std::map<std::string, int> check(store::Database& db, const Answered& answered) {
    std::map<std::string, int> v;
    if (sql_value(db, "PRAGMA integrity_check") != "ok") ++v["integrity"];
    if (sql_value(db, "PRAGMA journal_mode") != "wal") ++v["not on the write-ahead log"];
    for (const auto& id : answered.orders)
        if (sql_count(db, "SELECT COUNT(*) FROM orders WHERE id = " + quoted(id)) != 1)
            ++v["answered order missing"];
    const std::string ready(store::order_status_word(store::OrderStatus::Ready));
    for (const auto& id : answered.ready)
        if (sql_value(db, "SELECT status FROM orders WHERE id = " + quoted(id)) != ready)
            ++v["answered status missing"];
    for (const auto& id : answered.synced)
        if (sql_count(db,
                      "SELECT COUNT(*) FROM sync_queue WHERE action = 'create' AND "
                      "entity_id = " +
                          quoted(id)) != 0)
            ++v["synced order still queued"];
    for (const auto& job : answered.printed_jobs)
        if (sql_value(db, "SELECT status FROM print_jobs WHERE id = " + quoted(job)) != "printed")
            ++v["printed job not marked"];
    v["unsynced order without exactly one create item"] += static_cast<int>(sql_count(
        db,
        "SELECT COUNT(*) FROM orders o WHERE o.synced_at IS NULL AND (SELECT COUNT(*) FROM "
        "sync_queue q WHERE q.entity_id = o.id AND q.action = 'create') != 1"));
    v["order number shared"] +=
        static_cast<int>(sql_count(db,
                                   "SELECT COUNT(*) FROM (SELECT order_number FROM orders GROUP BY "
                                   "order_number HAVING COUNT(*) > 1)"));
    std::erase_if(v, [](const auto& entry) { return entry.second == 0; });
    return v;
}

struct Run {
    std::map<std::string, int> violations;
    std::uint64_t operations = 0;
    std::string cut_kind;  // what the operation the power went at was doing
};

// One run with power lost at operation `cut_at` (0: never). Gives the violations found after
// the store is reopened on what the disk kept.
Run run_with_cut(std::uint64_t cut_at) {
    TempDir dir;  // under TMPDIR; the test points it at memory when it can
    Answered answered;
    Run run;
    {
        PowerCutVfs vfs;
        vfs.arm(cut_at);
        {
            store::PoolOptions options;
            options.wal_autocheckpoint = 8;
            auto db = store::open_local_store(dir / "data", options);
            if (db) {
                till_work(**db, answered);
                (void)(*db)->checkpoint();  // as at a clean exit
            }
        }
        run.operations = vfs.operations();
        run.cut_kind = vfs.kind(cut_at);
        vfs.cut();
    }
    auto reopened = store::open_local_store(dir / "data");
    if (!reopened)
        run.violations = {{"reopen failed: " + reopened.error(), 1}};
    else
        run.violations = check(**reopened, answered);
    return run;
}

}  // namespace

TEST(PowerCut, StoreIsWholeAndKeepsEveryAnsweredWriteWhereverPowerGoes) {
    ScopedEnv memory("TMPDIR", std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    auto uncut = run_with_cut(0);
    for (const auto& [name, count] : uncut.violations)
        ADD_FAILURE() << name << " with power kept: " << count;
    const std::uint64_t total = uncut.operations;
    ASSERT_GT(total, 50u);

    // At every operation: start-up, each write, its checkpoints and the exit's. Under the
    // address sanitizer, which runs each cut forty times slower, the first hundred and a random
    // sample of the rest.
    std::vector<std::uint64_t> cuts;
#ifdef __SANITIZE_ADDRESS__
    std::mt19937_64 random(20261215);
    for (std::uint64_t at = 1; at <= std::min<std::uint64_t>(total, 100); ++at) cuts.push_back(at);
    for (int i = 0; i < 150; ++i) cuts.push_back(1 + random() % total);
#else
    for (std::uint64_t at = 1; at <= total; ++at) cuts.push_back(at);
#endif

    std::map<std::string, int> violations, kinds;
    for (auto at : cuts) {
        auto run = run_with_cut(at);
        ++kinds[run.cut_kind];
        for (const auto& [name, count] : run.violations) {
            if (violations[name] == 0)
                ADD_FAILURE() << name << " after a cut at operation " << at << " (" << run.cut_kind
                              << ")";
            violations[name] += count;
        }
    }
    std::cout << "[power cut] " << cuts.size() << " cut points over " << total
              << " operations; violations: " << violations.size() << "\n[power cut] cut in:";
    for (const auto& [kind, count] : kinds) std::cout << " " << kind << " " << count << ";";
    std::cout << "\n";
    EXPECT_TRUE(violations.empty());
    for (const char* kind :
         {"log append", "log sync", "log reset", "checkpoint write", "database sync"})
        EXPECT_GT(kinds[kind], 0) << "no cut landed in a " << kind;
}
