/*
 * Checks the print queue from outside: jobs are queued, listed and marked through commands called
 * by name with JSON arguments, and SQL on the same store confirms what the rows hold. The
 * lifecycle test takes one job from pending through five failures to printed. The listing test
 * fills the table directly to probe order and limits. Each test has its own fixture, so row counts
 * start from an empty table.
 */
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

using namespace qrn;
using namespace qrn::test;

TEST(PrintJobs, Lifecycle) {
    StoreFixture f;
    auto id = f.call("enqueue_print_job",
                     {{"orderId", "o-1"}, {"orderNumber", nullptr}, {"payload", "{\"raw\":true}"}});
    ASSERT_TRUE(id) << id.error();
    auto listed = f.call("list_pending_print_jobs");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The whole text is compared, so the order of the keys and the defaults (template POS, 0 of 5
    // retries) are pinned too.
    EXPECT_EQ((*listed)[0].dump(),
              R"({"id":)" + id->dump() +
                  R"(,"orderId":"o-1","orderNumber":null,"template":"POS",)"
                  R"("payload":"{\"raw\":true}","status":"pending","retries":0,"maxRetries":5,)"
                  R"("lastError":null})");

    // Five failures use up the job's retries; it is then no longer listed.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(f.call("mark_print_job_failed",
                           {{"id", *id}, {"error", "paper out " + std::to_string(i)}}));
        auto now = f.call("list_pending_print_jobs").value();
        if (i < 5) {
            ASSERT_EQ(now.size(), 1u);
            EXPECT_EQ(now[0]["status"], "failed");
            EXPECT_EQ(now[0]["retries"], i);
            EXPECT_EQ(now[0]["lastError"], "paper out " + std::to_string(i));
        } else {
            EXPECT_EQ(now.size(), 0u);
        }
    }
    // A job that has left the listing can still be marked printed, and that clears its last error.
    ASSERT_TRUE(f.call("mark_print_job_printed", {{"id", *id}}));
    EXPECT_EQ(f.value("SELECT status || '|' || COALESCE(last_error, 'null') || '|' || "
                      "(printed_at = updated_at) FROM print_jobs"),
              "printed|null|1");

    // Unknown ids change nothing and are not errors.
    EXPECT_EQ(f.call("mark_print_job_failed", {{"id", "nope"}, {"error", "x"}}).value(), nullptr);
    EXPECT_EQ(f.call("mark_print_job_printed", {{"id", "nope"}}).value(), nullptr);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM print_jobs"), 1);
}

TEST(PrintJobs, ListingOrderAndLimits) {
    StoreFixture f;
    // The zero-padded number makes text order match numeric order: 001, 002, up to 120. j1 is the
    // oldest, so once it is printed j2 must come first.
    f.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "INSERT INTO print_jobs (id, order_id, template, payload, created_at, updated_at) "
        "SELECT 'j' || i, 'o', 'KITCHEN', 'p', printf('2024-01-01T00:%03d', i), 'u' FROM n");
    f.exec("UPDATE print_jobs SET status = 'printed' WHERE id = 'j1'");
    // Without a limit 20 come back, values below 1 are raised to 1, and 1000 is cut to 100
    // although 119 jobs are waiting.
    const std::pair<Json, std::size_t> cases[] = {
        {nullptr, 20}, {0, 1}, {-4, 1}, {7, 7}, {1000, 100},
    };
    for (const auto& [limit, expected] : cases) {
        Json args = Json::object();
        if (!limit.is_null()) args["limit"] = limit;
        auto listed = f.call("list_pending_print_jobs", args);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->size(), expected) << limit;
        EXPECT_EQ((*listed)[0]["id"], "j2");  // oldest unprinted first
    }
    auto kitchen = f.call(
        "enqueue_print_job",
        {{"orderId", "o"}, {"template", "KITCHEN"}, {"orderNumber", "N-1"}, {"payload", "x"}});
    ASSERT_TRUE(kitchen);
    EXPECT_EQ(f.value("SELECT template || order_number FROM print_jobs WHERE id = '" +
                      kitchen->get<std::string>() + "'"),
              "KITCHENN-1");
    // A limit given as text is refused, not converted.
    EXPECT_FALSE(f.call("list_pending_print_jobs", {{"limit", "5"}}));
}
