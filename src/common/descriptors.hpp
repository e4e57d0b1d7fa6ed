#pragma once

// Descriptors the host opens are close-on-exec from the start: a program it starts (a browser,
// PowerShell, a web-view helper) must not keep the station's listening port or a printer
// connection alive after the host has gone.

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qrn {

// Opens an Asio socket or acceptor of `protocol`, close-on-exec.
template <class Socket, class Protocol>
void open_cloexec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
#ifdef _WIN32
    socket.open(protocol, ec);  // handles are not inherited unless asked for
#else
    int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::asio::error::get_system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
#endif
}

// The whole file as bytes, read through a close-on-exec descriptor (a C++ stream's is not). The
// error is the system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path);

#ifndef _WIN32
// Writes all of `bytes` to a file just created at `fd` and closes it; on failure the file at
// `path` is removed. The error is the system's description.
Result<void> write_new_file(int fd, const std::filesystem::path& path, std::string_view bytes);

// For descriptors a library opens without the flag (serial ports).
inline void set_cloexec(int fd) {
    if (fd < 0) return;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
#endif

}  // namespace qrn
