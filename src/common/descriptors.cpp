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
            const int error = errno;
            ::close(fd);
            return fail(std::make_error_code(std::errc(error)).message());
        }
    }
    ::close(fd);
    return out;
#endif
}

}  // namespace qrn
