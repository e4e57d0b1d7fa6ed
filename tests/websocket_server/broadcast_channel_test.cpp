#include "websocket_server/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace qrn;

namespace {

std::vector<int> drain(BroadcastReceiver<int>& receiver) {
    std::vector<int> out;
    for (;;) {
        auto r = receiver.try_recv();
        if (r.status == RecvStatus::Empty) return out;
        if (r.status == RecvStatus::Value) out.push_back(r.value);
    }
}

}  // namespace

TEST(BroadcastChannel, EveryReceiverGetsEveryValueInOrderAndSendCountsReceivers) {
    BroadcastSender<int> sender(1024);
    EXPECT_EQ(sender.send(0).error(), "channel closed");  // nobody listening: dropped

    auto a = sender.subscribe();
    EXPECT_EQ(*sender.send(1), 1u);
    auto b = sender.subscribe();  // sees only what is sent from now on
    EXPECT_EQ(*sender.send(2), 2u);
    BroadcastSender<int> copy = sender;  // copies share the channel
    EXPECT_EQ(*copy.send(3), 2u);

    EXPECT_EQ(drain(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain(b), (std::vector<int>{2, 3}));
    {
        auto moved = std::move(b);
        EXPECT_EQ(sender.receiver_count(), 2u);
    }
    EXPECT_EQ(sender.receiver_count(), 1u);  // dropping a receiver unsubscribes it
    EXPECT_EQ(*sender.send(4), 1u);
    EXPECT_EQ(drain(a), (std::vector<int>{4}));
}

TEST(BroadcastChannel, ReceiverMoreThanCapacityBehindLosesTheOldestAndGoesOn) {
    BroadcastSender<int> sender(1024);
    auto exact = sender.subscribe();
    auto behind = sender.subscribe();
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(sender.send(i));

    // Exactly 1024 behind: nothing lost yet.
    auto all = drain(exact);
    ASSERT_EQ(all.size(), 1024u);
    EXPECT_EQ(all.front(), 0);
    EXPECT_EQ(all.back(), 1023);

    for (int i = 1024; i < 1030; ++i) ASSERT_TRUE(sender.send(i));
    auto first = behind.try_recv();
    ASSERT_EQ(first.status, RecvStatus::Lagged);
    EXPECT_EQ(first.missed, 6u);
    auto rest = drain(behind);
    ASSERT_EQ(rest.size(), 1024u);
    EXPECT_EQ(rest.front(), 6);
    EXPECT_EQ(rest.back(), 1029);
    // The receiver that kept up is not affected.
    EXPECT_EQ(drain(exact), (std::vector<int>{1024, 1025, 1026, 1027, 1028, 1029}));
}

// The batch read a busy connection uses: at most `max` values per call, in order; a lag is
// reported as the count lost and the read goes on from the oldest value still kept.
TEST(BroadcastChannel, BatchReadTakesAtMostMaxInOrderAndSkipsPastALag) {
    BroadcastSender<int> sender(8);
    auto receiver = sender.subscribe();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(i));
    std::vector<int> out;
    EXPECT_EQ(receiver.try_recv_many(out, 3), 0u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(receiver.try_recv_many(out, 64), 0u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4}));

    for (int i = 5; i < 20; ++i) ASSERT_TRUE(sender.send(i));  // 15 behind, room for 8
    out.clear();
    EXPECT_EQ(receiver.try_recv_many(out, 64), 7u);
    EXPECT_EQ(out, (std::vector<int>{12, 13, 14, 15, 16, 17, 18, 19}));
    out.clear();
    EXPECT_EQ(receiver.try_recv_many(out, 64), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(receiver.arm());
}

TEST(BroadcastChannel, ArmedReceiverIsWokenOnceBySend) {
    BroadcastSender<int> sender(8);
    int wakes = 0;
    auto receiver = sender.subscribe([&] { ++wakes; });
    ASSERT_TRUE(sender.send(1));
    EXPECT_EQ(wakes, 0);           // not waiting: no wake
    EXPECT_FALSE(receiver.arm());  // a value is waiting: read it instead
    drain(receiver);
    EXPECT_TRUE(receiver.arm());
    ASSERT_TRUE(sender.send(2));
    ASSERT_TRUE(sender.send(3));
    EXPECT_EQ(wakes, 1);
}

// Two producers and a slow consumer on other threads: per producer the values arrive in send
// order, every value is either received or reported as missed, and the last value sent (a
// sentinel sent after both producers finished) always arrives.
TEST(BroadcastChannel, ConcurrentProducersNeitherReorderNorSilentlyDrop) {
    constexpr int kPerProducer = 20000;
    constexpr int kSentinel = 2 * kPerProducer;
    BroadcastSender<int> sender(64);
    std::mutex mutex;
    std::condition_variable woken;
    bool signal = false;
    auto receiver = sender.subscribe([&] {
        std::lock_guard lock(mutex);
        signal = true;
        woken.notify_one();
    });

    std::thread producers([&] {
        std::vector<std::thread> threads;
        for (int p = 0; p < 2; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < kPerProducer; ++i)
                    EXPECT_TRUE(sender.send(p * kPerProducer + i));
            });
        for (auto& t : threads) t.join();
        EXPECT_TRUE(sender.send(kSentinel));
    });

    std::uint64_t received = 0, missed = 0;
    int last[2] = {-1, -1};
    bool ordered = true;
    for (;;) {
        auto r = receiver.try_recv();
        if (r.status == RecvStatus::Value) {
            ++received;
            if (r.value == kSentinel) break;
            int p = r.value / kPerProducer;
            ordered = ordered && r.value > last[p];
            last[p] = r.value;
            continue;
        }
        if (r.status == RecvStatus::Lagged) {
            missed += r.missed;
            continue;
        }
        if (!receiver.arm()) continue;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, std::chrono::milliseconds(50), [&] { return signal; });
        signal = false;
    }
    producers.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + missed, 2u * kPerProducer + 1);
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
}
