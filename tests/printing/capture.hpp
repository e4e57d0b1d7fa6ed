#pragma once

// Test doubles for printer transports: a working-folder guard (port names such as "COM3" and
// "\\.\USB001" are relative paths here), a FIFO that reads what a direct write sends, a loopback
// TCP sink that records every connection, and a fake `pwsh` that keeps the spooled job's bytes.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/socat_pair.hpp"
#include "support/temp_dir.hpp"

namespace qrn::test {

class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

  private:
    std::filesystem::path old_;
};

// A named pipe whose read end is open from construction, so a writer's open succeeds at once.
class FifoReader {
  public:
    explicit FifoReader(const std::filesystem::path& path);
    ~FifoReader();
    // Everything written until the writer closed (or 10 s passed).
    std::string read_all();

  private:
    int fd_ = -1;
};

// Listens on `address`:`port` (0 = any free port) and keeps what each connection sent.
class TcpSink {
  public:
    explicit TcpSink(const std::string& address = "127.0.0.1", unsigned short port = 0);
    ~TcpSink();
    unsigned short port() const { return port_; }
    // Waits (up to 10 s) until `count` connections have closed; returns their data in order.
    std::vector<std::string> wait_for(std::size_t count);
    std::size_t accepted() const { return accepted_.load(); }

  private:
    void serve();
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> done_;
    std::thread thread_;
};

// A `pwsh` on PATH that copies the file a spooler script reads into `captured()` and answers
// "SUCCESS: Written <n> bytes".
class SpoolCapture {
  public:
    SpoolCapture();
    std::optional<std::string> captured() const;
    std::filesystem::path spooled_path() const;  // the file the script named

  private:
    TempDir dir_;
    std::optional<ScopedEnv> path_;
};


}  // namespace qrn::test
