#pragma once

// A bounded multi-producer, multi-consumer broadcast channel. Every receiver sees every value sent
// after it subscribed, in send order. The channel keeps the last `capacity` values, and no more
// than `max_weight` of them by the weight each send names (bytes, for messages); a receiver that
// falls further behind loses the oldest ones (it is told how many) and goes on from the oldest
// value still kept, so one slow station never holds up the sender or the other stations.
//
// Receivers are polled with try_recv(); a receiver that found nothing arms itself and is woken
// through its waker (called once, from the sending thread, outside the channel's lock).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "common/result.hpp"

namespace qrn {

template <class T>
class BroadcastReceiver;

namespace detail {

template <class T>
struct BroadcastCore {
    struct Subscriber {
        std::uint64_t next = 0;  // sequence number of the next value this receiver reads
        bool waiting = false;
        std::function<void()> waker;
    };

    BroadcastCore(std::size_t capacity, std::size_t max_weight)
        : ring(std::max<std::size_t>(capacity, 1)), weights(ring.size()), max_weight(max_weight) {}

    // Drops the oldest value kept. Called with the lock held.
    void evict() {
        const auto slot = head % ring.size();
        ring[slot] = T{};
        weight -= weights[slot];
        weights[slot] = 0;
        ++head;
    }

    std::mutex mutex;
    std::vector<T> ring;
    std::vector<std::size_t> weights;
    std::size_t max_weight;
    std::size_t weight = 0;  // of the values kept
    std::uint64_t head = 0;  // sequence number of the oldest value kept
    std::uint64_t tail = 0;  // sequence number of the next value sent
    std::vector<std::shared_ptr<Subscriber>> subscribers;
};

}  // namespace detail

enum class RecvStatus { Value, Empty, Lagged };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Empty;
    T value{};                 // set for Value
    std::uint64_t missed = 0;  // set for Lagged: how many values this receiver lost
};

// The sending end; copies share one channel.
template <class T>
class BroadcastSender {
  public:
    explicit BroadcastSender(std::size_t capacity,
                             std::size_t max_weight = std::numeric_limits<std::size_t>::max())
        : core_(std::make_shared<detail::BroadcastCore<T>>(capacity, max_weight)) {}

    // Succeeds with the number of receivers at that moment; fails when there are none (the
    // value is then dropped). With `wake` false, waiting receivers are left for a later
    // wake_waiting(): a producer with more values at hand wakes them once for the lot.
    Result<std::size_t> send(T value, bool wake = true, std::size_t weight = 0) const {
        std::vector<std::shared_ptr<typename detail::BroadcastCore<T>::Subscriber>> to_wake;
        std::size_t receivers = 0;
        {
            std::lock_guard lock(core_->mutex);
            receivers = core_->subscribers.size();
            if (receivers == 0) return fail("channel closed");
            auto& core = *core_;
            while (core.tail - core.head >= core.ring.size() ||
                   (core.head != core.tail && core.weight + weight > core.max_weight))
                core.evict();
            const auto slot = core.tail % core.ring.size();
            core.ring[slot] = std::move(value);
            core.weights[slot] = weight;
            core.weight += weight;
            ++core.tail;
            if (wake) take_waiting(to_wake);
        }
        for (auto& subscriber : to_wake)
            if (subscriber->waker) subscriber->waker();
        return receivers;
    }

    // Wakes every receiver that is waiting for a value.
    void wake_waiting() const {
        std::vector<std::shared_ptr<typename detail::BroadcastCore<T>::Subscriber>> to_wake;
        {
            std::lock_guard lock(core_->mutex);
            take_waiting(to_wake);
        }
        for (auto& subscriber : to_wake)
            if (subscriber->waker) subscriber->waker();
    }

    // A new receiver that sees the values sent from now on.
    BroadcastReceiver<T> subscribe(std::function<void()> waker = {}) const {
        return BroadcastReceiver<T>(core_, std::move(waker));
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(core_->mutex);
        return core_->subscribers.size();
    }

    std::size_t capacity() const { return core_->ring.size(); }

  private:
    // Called with the lock held.
    void take_waiting(
        std::vector<std::shared_ptr<typename detail::BroadcastCore<T>::Subscriber>>& out) const {
        for (auto& subscriber : core_->subscribers) {
            if (subscriber->waiting && subscriber->next != core_->tail) {
                subscriber->waiting = false;
                out.push_back(subscriber);
            }
        }
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
};

// One receiving end; dropping it unsubscribes.
template <class T>
class BroadcastReceiver {
  public:
    BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;

    ~BroadcastReceiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        auto& list = core_->subscribers;
        list.erase(std::remove(list.begin(), list.end(), self_), list.end());
    }

    Received<T> try_recv() {
        std::lock_guard lock(core_->mutex);
        const std::uint64_t capacity = core_->ring.size();
        auto& next = self_->next;
        if (next < core_->head) {
            Received<T> lagged{RecvStatus::Lagged, T{}, core_->head - next};
            next = core_->head;
            return lagged;
        }
        if (next == core_->tail) return {};
        Received<T> out{RecvStatus::Value, core_->ring[next % capacity], 0};
        ++next;
        return out;
    }

    // Takes up to `max` waiting values, in order, under one lock (a busy connection drains its
    // backlog in batches rather than locking once per message). Answers how many values this
    // receiver lost by lagging, as try_recv does, skipping past them.
    // With `max_weight`, stops once the values taken weigh that much (one value at least).
    std::uint64_t try_recv_many(std::vector<T>& out, std::size_t max,
                                std::size_t max_weight = std::numeric_limits<std::size_t>::max()) {
        std::lock_guard lock(core_->mutex);
        const std::uint64_t capacity = core_->ring.size();
        auto& next = self_->next;
        std::uint64_t missed = 0;
        if (next < core_->head) {
            missed = core_->head - next;
            next = core_->head;
        }
        std::size_t taken = 0;
        for (; next != core_->tail && max > 0 && taken < max_weight; ++next, --max) {
            out.push_back(core_->ring[next % capacity]);
            taken += core_->weights[next % capacity];
        }
        return missed;
    }

    // Asks to be woken by the next send. False when a value (or a lag) is already waiting, in
    // which case the caller should read instead of waiting.
    bool arm() {
        std::lock_guard lock(core_->mutex);
        if (self_->next != core_->tail) return false;
        self_->waiting = true;
        return true;
    }

  private:
    friend class BroadcastSender<T>;
    using Subscriber = typename detail::BroadcastCore<T>::Subscriber;

    BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::function<void()> waker)
        : core_(std::move(core)), self_(std::make_shared<Subscriber>()) {
        self_->waker = std::move(waker);
        std::lock_guard lock(core_->mutex);
        self_->next = core_->tail;
        core_->subscribers.push_back(self_);
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
    std::shared_ptr<Subscriber> self_;
};

}  // namespace qrn
