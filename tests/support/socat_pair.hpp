#pragma once

// Two linked pseudo-terminals made by `socat`: what is written to `a()` can be read from `b()`
// and the other way round, as a serial cable between the host and a device.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace qrn::test {

class SocatPair {
  public:
    explicit SocatPair(const std::filesystem::path& dir);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;
    const std::filesystem::path& a() const { return a_; }
    // Reads from the other end until `count` bytes arrived (or 10 s passed).
    std::string read_b(std::size_t count);
    // What arrived at the other end within `wait`.
    std::string drain_b(std::chrono::milliseconds wait);
    // Writes to the other end, as the device answering.
    void write_b(std::string_view bytes);

  private:
    std::filesystem::path a_, b_;
    int pid_ = -1;
    int b_fd_ = -1;
};

}  // namespace qrn::test
