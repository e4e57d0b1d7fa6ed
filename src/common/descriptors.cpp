/*
 * Moves whole files through raw POSIX descriptors: a call interrupted by a signal is retried, a
 * short transfer goes on where it stopped, and an error leaves no descriptor open. Reading opens
 * the file itself, through a C++ stream on Windows. Writing takes over a descriptor the caller has
 * opened and closes it on success and failure alike.
 */
#include "common/descriptors.hpp"

#include <system_error>

#ifdef _WIN32
#include <fstream>
#include <sstream>
#endif

namespace qrn {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
#ifdef _WIN32
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::make_error_code(std::errc(errno)).message());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail("read error");
    return content.str();
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::make_error_code(std::errc(errno)).message());
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // close() may change errno, so the error of the read is saved first.
            const int error = errno;
            ::close(fd);
            return fail(std::make_error_code(std::errc(error)).message());
        }
    }
    ::close(fd);
    return out;
#endif
}

#ifndef _WIN32
Result<void> write_new_file(int fd, const std::filesystem::path& path, std::string_view bytes) {
    auto give_up = [&](int error) -> Result<void> {
        ::unlink(path.c_str());
        return fail(std::make_error_code(std::errc(error)).message());
    };
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno; EIO stands in for it and the loop cannot spin.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return give_up(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can be the first call to report a failed write, so its error counts too.
    if (::close(fd) != 0) return give_up(errno);
    return {};
}
#endif

}  // namespace qrn
