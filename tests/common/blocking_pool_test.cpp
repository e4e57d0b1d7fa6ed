#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "common/runtime.hpp"

using namespace qrn;
using namespace std::chrono_literals;

// Threads start only when work finds none idle, and tasks that wait do not hold up the rest.
TEST(BlockingPool, GrowsOnDemandAndRunsWaitingTasksSideBySide) {
    BlockingPool pool(3);
    EXPECT_EQ(pool.thread_count(), 0u);

    for (int i = 0; i < 5; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        pool.post([done] { done->set_value(); });
        ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    }
    // Quick calls one after another never need more threads than the limit allows.
    EXPECT_GE(pool.thread_count(), 1u);
    EXPECT_LE(pool.thread_count(), 3u);

    // Three tasks that wait for each other can only finish if all three run at once.
    std::atomic<int> arrived = 0;
    std::promise<void> all_in;
    auto all_in_future = all_in.get_future().share();
    std::vector<std::future<void>> finished;
    for (int i = 0; i < 3; ++i) {
        auto finished_one = std::make_shared<std::promise<void>>();
        finished.push_back(finished_one->get_future());
        pool.post([&, finished_one] {
            if (++arrived == 3) all_in.set_value();
            all_in_future.wait();
            finished_one->set_value();
        });
    }
    for (auto& f : finished) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pool.thread_count(), 3u);

    // Beyond the limit, work queues instead of starting threads, and still runs.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ran = 0;
    for (int i = 0; i < 6; ++i)
        pool.post([&ran, released] {
            released.wait();
            ++ran;
        });
    EXPECT_EQ(pool.thread_count(), 3u);
    release.set_value();
    for (int i = 0; i < 200 && ran < 6; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 6);
}

TEST(BlockingPool, StopDropsWorkNotYetStartedAndRefusesMore) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> started;
    {
        BlockingPool pool(1);
        pool.post([&started, released, ran] {
            started.set_value();
            released.wait();
            ++*ran;
        });
        pool.post([ran] { ++*ran; });  // queued behind the first, never started
        started.get_future().wait();
        // Stop while the first task still runs: stop waits for it, but not for the queue.
        std::thread stopper([&pool] { pool.stop(); });
        while (pool.thread_count() != 0) std::this_thread::sleep_for(1ms);
        pool.post([ran] { ++*ran; });
        release.set_value();
        stopper.join();
    }
    EXPECT_EQ(*ran, 1);
}
