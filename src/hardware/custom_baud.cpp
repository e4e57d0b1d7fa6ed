/*
 * Reads or changes a terminal's speed as a plain number through the kernel's termios2 calls.
 */
#include "hardware/custom_baud.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

namespace qrn {

Result<void> set_any_baud_rate(int fd, std::uint32_t baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return fail(std::system_category().message(errno));
    // Input speed has its own copy of the speed bits, IBSHIFT higher; old bits left in either copy
    // would mix with BOTHER.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &t) != 0) return fail(std::system_category().message(errno));
    return {};
}

Result<std::uint32_t> output_baud_rate(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return fail(std::system_category().message(errno));
    return t.c_ospeed;
}

}  // namespace qrn
