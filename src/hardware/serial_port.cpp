/*
 * Opens and drives serial lines through non-blocking descriptors. Settings come from JSON by name
 * or by position, are put into a termios and are applied when the port opens; a speed without a
 * Bnnn constant is set afterwards through termios2. Reads and writes try the call first and wait
 * in poll only when the line is not ready, each wait bounded by the port's time-out. A SerialPort
 * owns its descriptor: moving hands it over, and -1 marks one that holds nothing.
 */
#include "hardware/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "hardware/custom_baud.hpp"

namespace qrn {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

std::optional<speed_t> speed_of(std::uint32_t baud) {
    struct Rate {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : kRates)
        if (r.baud == baud) return r.speed;
    return std::nullopt;
}

// Waits for the descriptor; false when the time-out passed first.
Result<bool> wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    // A fixed deadline keeps signals from stretching the wait: when poll is interrupted, the loop
    // goes on with just the time left.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        // poll takes a negative time-out as no limit, so a deadline already passed must become 0.
        int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // Also true for a hang-up or an error on the descriptor; the caller's next read or write
        // then brings it to light.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return fail(os_error(errno));
    }
}

}  // namespace

Json SerialConfig::to_json() const {
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"port", port},
                {"baud_rate", baud_rate},
                {"data_bits", opt(data_bits)},
                {"stop_bits", opt(stop_bits)},
                {"parity", opt(parity)},
                {"flow_control", opt(flow_control)},
                {"timeout_ms", opt(timeout_ms)}};
}

Result<SerialConfig> SerialConfig::from_json(const Json& j) {
    SerialConfig c;
    if (j.is_array()) {
        // The same fields by position; the optional ones may be left off the end or be null.
        auto at = [&](std::size_t i) -> const Json* { return i < j.size() ? &j[i] : nullptr; };
        // From ["/dev/ttyS0", 9600, null, 2], data_bits stays unset because of the null, stop_bits
        // becomes 2, and parity onward stay unset because they are missing.
        auto opt = [&]<class T>(std::size_t i, std::optional<T>& out) -> Result<void> {
            if (const Json* v = at(i); v != nullptr && !v->is_null())
                out = QRN_TRY(read_json<T>(*v));
            return {};
        };
        if (j.size() < 2)
            return fail("invalid length " + std::to_string(j.size()) +
                        ", expected struct SerialConfig with 7 elements");
        if (j.size() > 7) return fail("trailing elements in struct SerialConfig");
        c.port = QRN_TRY(read_json<std::string>(j[0]));
        c.baud_rate = QRN_TRY(read_json<std::uint32_t>(j[1]));
        QRN_TRY(opt(2, c.data_bits));
        QRN_TRY(opt(3, c.stop_bits));
        QRN_TRY(opt(4, c.parity));
        QRN_TRY(opt(5, c.flow_control));
        QRN_TRY(opt(6, c.timeout_ms));
        return c;
    }
    auto r = QRN_TRY(ObjectReader::open(j, "struct SerialConfig"));
    c.port = QRN_TRY(r.required<std::string>("port"));
    c.baud_rate = QRN_TRY(r.required<std::uint32_t>("baud_rate"));
    c.data_bits = QRN_TRY(r.optional<std::uint8_t>("data_bits"));
    c.stop_bits = QRN_TRY(r.optional<std::uint8_t>("stop_bits"));
    c.parity = QRN_TRY(r.optional<std::string>("parity"));
    c.flow_control = QRN_TRY(r.optional<std::string>("flow_control"));
    c.timeout_ms = QRN_TRY(r.optional<std::uint64_t>("timeout_ms"));
    return c;
}

// Returns false when the speed has no Bnnn constant; all else is then set and the caller must set
// the speed itself. Values not recognised fall back to 8 data bits, one stop bit, no parity and no
// flow control.
bool apply_line_settings(const SerialConfig& config, ::termios& t) {
    ::cfmakeraw(&t);
    // Each field is cleared before its new bits are or-ed in. CSIZE spans several bits, and
    // cfmakeraw has just chosen CS8: CS7 or-ed over that would still read as CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // CLOCAL ignores the modem control lines, so a device without carrier can be used; CREAD turns
    // the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    switch (config.data_bits.value_or(8)) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
    }
    if (config.stop_bits == 2) t.c_cflag |= CSTOPB;
    if (config.parity == "even") t.c_cflag |= PARENB;
    if (config.parity == "odd") t.c_cflag |= PARENB | PARODD;
    if (config.flow_control == "software") t.c_iflag |= IXON | IXOFF;
    if (config.flow_control == "hardware") t.c_cflag |= CRTSCTS;
    auto speed = speed_of(config.baud_rate);
    if (!speed) return false;
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    return true;
}

Result<SerialPort> SerialPort::open(const SerialConfig& config) {
    // O_NONBLOCK keeps open from waiting for a carrier and makes idle reads give EAGAIN, on which
    // the time-outs rest. O_NOCTTY keeps the line from becoming the process's controlling
    // terminal.
    int fd = ::open(config.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    SerialPort port(fd, config.timeout());  // closes the descriptor on every path from here
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail(os_error(errno));
    const bool classic_speed = apply_line_settings(config, t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(os_error(errno));
    // Must follow tcsetattr: set_any_baud_rate reads the settings back and changes the speed
    // alone, while a later tcsetattr would put the old speed back.
    if (!classic_speed) QRN_TRY(set_any_baud_rate(fd, config.baud_rate));
    return port;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        timeout_ = other.timeout_;
    }
    return *this;
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // write may take part of the data: of 10 bytes with 4 taken, the next call starts at offset 4.
    // The time-out bounds each wait, not the whole transfer.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(os_error(errno));
        if (!QRN_TRY(wait_for(fd_, POLLOUT, timeout_))) return fail("Operation timed out");
    }
    return {};
}

Result<void> drain_output(int fd, std::chrono::milliseconds limit) {
    // Not tcdrain: it has no time-out, and a device that holds CTS low or sent XOFF would keep
    // it (and the registry lock its caller holds) for ever. The output queue is watched instead.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return fail(os_error(errno));
        // Checked before the deadline, so an empty queue succeeds even with a limit of 0.
        if (queued <= 0) return {};
        if (std::chrono::steady_clock::now() >= deadline) return fail("Operation timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Result<void> SerialPort::flush() { return drain_output(fd_, timeout_); }

Result<SerialPort::ReadByte> SerialPort::read_byte() {
    for (;;) {
        std::uint8_t byte = 0;
        ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) return ReadByte{byte};
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(os_error(errno));
        // With the raw settings an idle line gives EAGAIN, so 0 means the line was hung up.
        if (n == 0) return fail("end of file");
        if (!QRN_TRY(wait_for(fd_, POLLIN, timeout_))) return ReadByte{};
    }
}

// Returns as soon as some bytes are there, up to max, and an empty vector after a time-out. max
// must be above 0, since a read of no bytes gives 0 and would count as end of file.
Result<std::vector<std::uint8_t>> SerialPort::read_some(std::size_t max) {
    std::vector<std::uint8_t> buffer(max);
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(os_error(errno));
        if (n == 0) return fail("end of file");
        if (!QRN_TRY(wait_for(fd_, POLLIN, timeout_))) return std::vector<std::uint8_t>{};
    }
}

}  // namespace qrn
