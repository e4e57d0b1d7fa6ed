// Power cuts at random points while orders are created, their status changed, print jobs
// recorded and marked, and synced items removed: after the cut the disk holds only what was
// synced, and the reopened store must still be whole and hold every write it answered.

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

// One run with power lost at operation `cut_at` (0: never). Returns the violations found after
// the store is reopened on what the disk kept.
std::map<std::string, int> run_with_cut(std::uint64_t cut_at, std::uint64_t* operations) {
    TempDir dir;  // under TMPDIR; the test points it at memory when it can
    Answered answered;
    {
        PowerCutVfs vfs;
        vfs.arm(cut_at);
        {
            auto db = store::open_local_store(dir / "data");
            if (db) till_work(**db, answered);
        }
        if (operations) *operations = vfs.operations();
        vfs.cut();
    }
    auto reopened = store::open_local_store(dir / "data");
    if (!reopened) return {{"reopen failed: " + reopened.error(), 1}};
    return check(**reopened, answered);
}

}  // namespace

TEST(PowerCut, StoreIsWholeAndKeepsEveryAnsweredWriteWhereverPowerGoes) {
    ScopedEnv memory("TMPDIR", std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    std::uint64_t total = 0;
    auto uncut = run_with_cut(0, &total);
    for (const auto& [name, count] : uncut) ADD_FAILURE() << name << " with power kept: " << count;
    ASSERT_GT(total, 50u);

    // Every operation of the first hundred (start-up and first orders), then random ones.
    std::mt19937_64 random(20261215);
    std::vector<std::uint64_t> cuts;
    for (std::uint64_t at = 1; at <= std::min<std::uint64_t>(total, 100); ++at) cuts.push_back(at);
    for (int i = 0; i < 150; ++i) cuts.push_back(1 + random() % total);

    std::map<std::string, int> violations;
    for (auto at : cuts)
        for (const auto& [name, count] : run_with_cut(at, nullptr)) {
            if (violations[name] == 0) ADD_FAILURE() << name << " after a cut at operation " << at;
            violations[name] += count;
        }
    std::cout << "[power cut] " << cuts.size() << " cut points over " << total
              << " operations; violations: " << violations.size() << "\n";
    EXPECT_TRUE(violations.empty());
}
