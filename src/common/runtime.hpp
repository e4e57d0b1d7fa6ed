#pragma once

// The process's two execution contexts: a network runtime (Asio io_context on a few threads)
// for sockets and timers, and a blocking pool for command bodies that wait on SQLite, devices,
// PowerShell or HTTP, so a long terminal read never stalls the station network.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
#include <vector>

namespace qrn {

class Runtime {
  public:
    explicit Runtime(unsigned network_threads = 2, unsigned blocking_threads = 32);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& network() { return network_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

    template <class F>
    void post_blocking(F&& f) {
        boost::asio::post(blocking_, std::forward<F>(f));
    }

  private:
    boost::asio::io_context network_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> network_threads_;
};

}  // namespace qrn
