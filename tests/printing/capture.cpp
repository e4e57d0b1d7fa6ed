/*
 * Stands in for the receiving end of a print job: a named pipe, a listening TCP socket, and a
 * shell script found through PATH. The pipe is read on the caller's thread, whereas the socket has
 * its own thread that hands finished connections over under a mutex. The script leaves its results
 * as files, read back once the job has run.
 */
#include "printing/capture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace qrn::test {

// The old folder is saved before the switch. The working directory belongs to the whole process,
// so other threads see the change too.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing if the old folder has gone.
    std::filesystem::current_path(old_, ec);
}

FifoReader::FifoReader(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Without O_NONBLOCK this open would wait for a writer, which the test starts only later.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("open fifo failed");
}

FifoReader::~FifoReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string FifoReader::read_all() {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms timeout brings the loop back to its deadline check while no writer has
        // appeared.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // Data comes before the hang-up: poll can report both at once, and stopping on POLLHUP
        // first would lose bytes still in the pipe.
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if ((p.revents & POLLHUP) != 0)
            break;  // the writer came and went
    }
    return out;
}

TcpSink::TcpSink(const std::string& address, unsigned short port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    // With port 0 the system picks the port during bind, so the real number has to be read back.
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, because serve() uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

TcpSink::~TcpSink() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joining before the close keeps serve() from polling a closed descriptor. Clients must have
    // closed by now, since serve() reads a connection to its end before it looks at stopping_.
    thread_.join();
    ::close(listen_fd_);
}

void TcpSink::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted on accept, before any data is stored, so accepted() can run ahead of what
        // wait_for() returns.
        ++accepted_;
        std::string data;
        char buf[65536];
        // One connection is read to its end before the next is accepted; later ones queue in the
        // backlog, which keeps done_ in accept order.
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(data));
        changed_.notify_all();
    }
}

std::vector<std::string> TcpSink::wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout is not an error: the caller gets whatever has finished, possibly fewer than count,
    // and must check the size.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_.size() >= count; });
    return done_;
}

SpoolCapture::SpoolCapture() {
    auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::string capture = (dir_.path() / "captured.bin").string();
    const std::string named = (dir_.path() / "spooled-path.txt").string();
    // The empty loop leaves the last argument, the PowerShell script, in $last. sed then cuts out
    // the quoted path, so ReadAllBytes('/tmp/job') gives /tmp/job. If the copy fails, the script
    // exits 1 without a SUCCESS line.
    write_file(bin / "pwsh",
               "#!/bin/sh\n"
               "for last; do :; done\n"
               "path=$(printf '%s' \"$last\" | sed -n \"s/.*ReadAllBytes('\\(.*\\)').*/\\1/p\" | "
               "head -n 1)\n"
               "printf '%s' \"$path\" > '" +
                   named +
                   "'\n"
                   "cp \"$path\" '" +
                   capture +
                   "' || exit 1\n"
                   "echo \"SUCCESS: Written $(wc -c < \"$path\") bytes\"\n");
    std::filesystem::permissions(bin / "pwsh", std::filesystem::perms::owner_all);
    // The fake comes first so it wins over an installed pwsh; the system folders stay because it
    // needs sed, head, cp and wc.
    path_.emplace("PATH", bin.string() + ":/usr/bin:/bin");
}

// nullopt means no job was copied, while an empty job gives an empty string.
std::optional<std::string> SpoolCapture::captured() const {
    if (!std::filesystem::exists(dir_.path() / "captured.bin")) return std::nullopt;
    return read_file(dir_.path() / "captured.bin");
}

std::filesystem::path SpoolCapture::spooled_path() const {
    return read_file(dir_.path() / "spooled-path.txt");
}

}  // namespace qrn::test
