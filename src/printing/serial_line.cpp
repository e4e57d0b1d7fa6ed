/*
 * Lists the serial ports and writes to one of them. Opening asks libserialport for the name first
 * and turns to termios when that lookup fails, so an open line holds either a library port or a
 * plain descriptor. Writing and closing pick their path by which of the two is set. Failures
 * travel back as text in the Result, taken from the library or from errno.
 */
#include "printing/serial_line.hpp"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/descriptors.hpp"

namespace qrn {

namespace {

std::string library_error() {
    char* message = sp_last_error_message();
    std::string out = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return out;
}

std::string os_error(int err) { return std::system_category().message(err); }

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return fail(library_error());
    std::vector<SerialPortInfo> out;
    // The array ends with a null pointer. Names belong to the list, so they are copied into
    // strings before it is freed.
    for (sp_port** p = ports; *p != nullptr; ++p)
        out.push_back(
            SerialPortInfo{sp_get_port_name(*p), sp_get_port_transport(*p) == SP_TRANSPORT_USB});
    sp_free_port_list(ports);
    return out;
}

Result<SerialLine> SerialLine::open(const std::string& name, std::chrono::milliseconds timeout) {
    sp_port* port = nullptr;
    // Only a failed lookup leads to termios; a port that is found but won't open is reported as an
    // error.
    if (sp_get_port_by_name(name.c_str(), &port) != SP_OK) return open_termios(name, timeout);
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        // Fetched before the port is freed, as a later call could replace the last error.
        auto error = library_error();
        sp_free_port(port);
        return fail(error);
    }
    SerialLine line(port, -1, timeout);  // closes the port on every path from here
    int fd = -1;
    if (sp_get_port_handle(port, &fd) == SP_OK) set_cloexec(fd);
    if (sp_set_baudrate(port, 9600) != SP_OK || sp_set_bits(port, 8) != SP_OK ||
        sp_set_parity(port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
        sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK)
        return fail(library_error());
    return line;
}

Result<SerialLine> SerialLine::open_termios(const std::string& name,
                                            std::chrono::milliseconds timeout) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
    // from becoming the process's controlling terminal.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    SerialLine line(nullptr, fd, timeout);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail(os_error(errno));
    ::cfmakeraw(&t);
    // CSIZE is a mask over several bits, so it is cleared before CS8 is set.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(os_error(errno));
    return line;
}

SerialLine::~SerialLine() {
    if (port_ != nullptr) {
        sp_close(port_);
        sp_free_port(port_);
    }
    if (fd_ >= 0) ::close(fd_);
}

Result<void> SerialLine::write(const unsigned char* data, std::size_t size) {
    if (port_ != nullptr) {
        auto written =
            sp_blocking_write(port_, data, size, static_cast<unsigned>(timeout_.count()));
        if (written < 0) return fail(library_error());
        // A short count without an error means the time ran out.
        if (static_cast<std::size_t>(written) < size) return fail("Operation timed out");
        return {};
    }
    // The descriptor stays non-blocking; poll bounds the whole write by the time-out.
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::size_t done = 0;
    while (done < size) {
        // May take only part: if 200 of 500 bytes go out, the next round starts at data + 200.
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(os_error(errno));
        // Rounds down to whole milliseconds, so less than one left counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("Operation timed out");
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return {};
}

}  // namespace qrn
