/*
 * Starts a socat child that joins two pseudo-terminals, and plays the device on the second one.
 * The constructor waits for both links, then opens end B, whose descriptor the read and write
 * methods share; end A is left for the code under test to open by path. The descriptor is
 * non-blocking, so poll does the waiting and each transfer has a deadline.
 */
#include "support/socat_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qrn::test {

SocatPair::SocatPair(const std::filesystem::path& dir) : a_(dir / "ttyA"), b_(dir / "ttyB") {
    std::string left = "pty,raw,echo=0,link=" + a_.string();
    std::string right = "pty,raw,echo=0,link=" + b_.string();
    const char* argv[] = {"socat", left.c_str(), right.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot start socat");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // socat makes the links some time after the spawn returns, so their presence is the sign that
    // the ptys can be opened.
    while (!(std::filesystem::exists(a_) && std::filesystem::exists(b_))) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("socat gave no ptys");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    b_fd_ = ::open(b_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (b_fd_ < 0) throw std::runtime_error("cannot open pty end");
    termios t{};
    ::tcgetattr(b_fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(b_fd_, TCSANOW, &t);
}

SocatPair::~SocatPair() {
    if (b_fd_ >= 0) ::close(b_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string SocatPair::read_b(std::size_t count) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The result can be longer than count, since one read takes up to 256 bytes, or shorter when
    // the deadline passes; neither throws.
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{b_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(b_fd_, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string SocatPair::drain_b(std::chrono::milliseconds wait) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Runs for the whole wait even after bytes arrive, so an empty result means the line stayed
    // quiet that long.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{b_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(b_fd_, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void SocatPair::write_b(std::string_view bytes) {
    std::size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::write(b_fd_, bytes.data() + done, bytes.size() - done);
        // A short write moves done forward and the rest is sent next; when nothing was taken, poll
        // waits up to 100 ms for room.
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{b_fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    if (done < bytes.size()) throw std::runtime_error("pty end took no more bytes");
}

}  // namespace qrn::test
