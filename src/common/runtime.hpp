#pragma once

// The process's execution contexts: a network runtime (Asio io_context on a few threads) for
// sockets and timers, a blocking pool for command bodies that wait on SQLite, devices or
// PowerShell, so a long terminal read never stalls the station network, and an outbound lane
// for calls that wait on a remote HTTP peer, so a server that accepts and never answers can fill
// only that lane and never the threads the store and the quick commands need.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
#include <vector>

namespace qrn {

// Threads for work that waits. A thread starts only when a task finds none idle, up to
// `max_threads`, so a host that is only asked quick questions never pays for thirty idle
// threads at start, while a long terminal read still never holds up the calls behind it.
// Stopping drops the tasks not yet started, as the process is ending anyway.
class BlockingPool {
  public:
    explicit BlockingPool(unsigned max_threads) : max_threads_(max_threads ? max_threads : 1) {}
    ~BlockingPool() { stop(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::move_only_function<void()> task);
    void stop();
    std::size_t thread_count();

  private:
    void work();

    const unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

class Runtime {
  public:
    explicit Runtime(unsigned network_threads = 2, unsigned blocking_threads = 32,
                     unsigned outbound_threads = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& network() { return network_; }
    BlockingPool& blocking() { return blocking_; }
    BlockingPool& outbound() { return outbound_; }

    template <class F>
    void post_blocking(F&& f) {
        blocking_.post(std::forward<F>(f));
    }
    template <class F>
    void post_outbound(F&& f) {
        outbound_.post(std::forward<F>(f));
    }

  private:
    boost::asio::io_context network_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    BlockingPool blocking_;
    BlockingPool outbound_;
    std::vector<std::thread> network_threads_;
};

}  // namespace qrn
