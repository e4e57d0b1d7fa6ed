/*
 * Starts and stops the threads that run network handlers and queued blocking work. A posted task
 * goes into a queue under the pool's mutex, and either a new thread or a waiting one takes it from
 * the front. The mutex also guards the idle count, the thread list and the stop flag, while tasks
 * themselves run with it released.
 */
#include "common/runtime.hpp"

namespace qrn {

Runtime::Runtime(unsigned network_threads, unsigned blocking_threads, unsigned outbound_threads)
    : work_(boost::asio::make_work_guard(network_)),
      blocking_(blocking_threads),
      outbound_(outbound_threads) {
    for (unsigned i = 0; i < network_threads; ++i)
        network_threads_.emplace_back([this] { network_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    network_.stop();
    for (auto& t : network_threads_) t.join();
    blocking_.stop();
    outbound_.stop();
}

void BlockingPool::post(std::move_only_function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        tasks_.push_back(std::move(task));
        // A woken thread stays counted in idle_ until it holds the lock again, so the queue length
        // is compared, not just idle_ > 0: with one idle thread, a second queued task starts a new
        // thread.
        if (tasks_.size() > idle_ && threads_.size() < max_threads_)
            threads_.emplace_back([this] { work(); });
        else
            wake = idle_ > 0;  // busy threads take the next task without being woken
    }
    if (wake) ready_.notify_one();
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
        --idle_;
        if (stopped_) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // captured state goes before the next wait, not after it
        lock.lock();
    }
}

void BlockingPool::stop() {
    std::vector<std::thread> threads;
    // Declared outside the lock's scope, so destructors of dropped tasks run with the mutex free.
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(tasks_);
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads)
        if (t.get_id() != std::this_thread::get_id()) t.join();
        else t.detach();
}

std::size_t BlockingPool::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace qrn
