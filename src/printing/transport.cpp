/*
 * Carries finished print bytes to a printer by one of two routes, and returns failures as error
 * results carrying a text. A local port goes through DeviceWriter, which owns one descriptor from
 * open() until destruction. A network printer goes through split_network_target() and then
 * send_to_network_printer(), which opens a fresh connection for each call. Success on either route
 * means the system accepted every byte, not that the paper came out.
 */
#include "printing/transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qrn {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// Closes a descriptor on every path out of a function.
struct FdGuard {
    // Owned from construction, so a copied guard would close the same descriptor twice; a negative
    // value from a failed socket() is skipped.
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string device_path_for(std::string_view port) {
    // "USB001" becomes \\.\USB001, while "usb001" comes back unchanged.
    if (port.starts_with("USB")) return "\\\\.\\" + std::string(port);
    return std::string(port);
}

Result<DeviceWriter> DeviceWriter::open(const std::string& path) {
    // No O_CREAT: a port that is not there must fail, never leave a file behind. O_NONBLOCK only
    // for the open itself, so a serial line without carrier or a pipe without reader cannot hang.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    // Checks the descriptor already open rather than the path, so the answer is about the very
    // file that would be written.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a device: " + path);
    }
    // Blocking mode has to return before write_all(), which treats EAGAIN from a busy device as a
    // failure.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return DeviceWriter(fd);
}

DeviceWriter::~DeviceWriter() {
    // A moved-from writer holds -1, so only the last owner closes the descriptor.
    if (fd_ >= 0) ::close(fd_);
}

Result<void> DeviceWriter::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    // A write may take less than asked: of 1000 bytes with 600 accepted, the next round offers the
    // remaining 400. A size of zero succeeds without touching the device.
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// On failure `value` keeps its old content. An empty text or a lone "+" is refused.
bool parse_unsigned(std::string_view text, unsigned max, unsigned& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long text stops before `v` can overflow: with max 65535,
        // "70000" passes at 7000 and fails at 70000.
        if (v > max) return false;
    }
    value = static_cast<unsigned>(v);
    return true;
}

NetworkTarget split_network_target(std::string_view port_text) {
    // "printer:9101" gives host "printer" and port 9101. "printer:99999" is out of range, so the
    // whole text becomes the host with port 9100.
    auto colon = port_text.find(':');
    unsigned tcp_port = 0;
    if (colon != std::string_view::npos &&
        parse_unsigned(port_text.substr(colon + 1), 65535, tcp_port))
        return NetworkTarget{std::string(port_text.substr(0, colon)),
                             static_cast<std::uint16_t>(tcp_port)};
    return NetworkTarget{std::string(port_text), 9100};
}

Result<void> send_to_network_printer(const NetworkTarget& target, const Bytes& bytes,
                                     const TcpLimits& limits) {
    const std::string address = target.address();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(target.port);
    // Accepts a numeric IPv4 address only; host names are not looked up.
    if (::inet_pton(AF_INET, target.host.c_str(), &sa.sin_addr) != 1)
        return fail("Invalid printer address " + address + ": invalid socket address syntax");

    FdGuard sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0)
        return fail("Ethernet printer connect failed (" + address + "): " + os_error(errno));

    // Connect with a time limit: a non-blocking connect, then wait for writability.
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; other errors are final.
        if (errno != EINPROGRESS)
            return fail("Ethernet printer connect failed (" + address + "): " + os_error(errno));
        pollfd p{sock.fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(limits.connect.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return fail("Ethernet printer connect failed (" + address + "): connection timed out");
        // Writability also follows a refused connection, so the real outcome is read from
        // SO_ERROR.
        int err = 0;
        socklen_t len = sizeof err;
        if (ready < 0)
            err = errno;
        else if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0)
            return fail("Ethernet printer connect failed (" + address + "): " + os_error(err));
    }

    // Back to blocking sends, each limited by the send time-out; failing to set it is harmless.
    int flags = ::fcntl(sock.fd, F_GETFL);
    if (flags >= 0) ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    tv.tv_sec = static_cast<time_t>(limits.send.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits.send.count() % 1000) * 1000);
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the printer into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(sock.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // On a blocking socket these codes mean that the send time-out ran out.
            if (err == EAGAIN || err == EWOULDBLOCK)
                return fail("Ethernet printer write failed: send timed out");
            return fail("Ethernet printer write failed: " + os_error(err));
        }
        if (n == 0) return fail("Ethernet printer write failed: failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace qrn
