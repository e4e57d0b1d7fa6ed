#include "common/runtime.hpp"

namespace qrn {

Runtime::Runtime(unsigned network_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(network_)), blocking_(blocking_threads) {
    for (unsigned i = 0; i < network_threads; ++i)
        network_threads_.emplace_back([this] { network_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    network_.stop();
    for (auto& t : network_threads_) t.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace qrn
