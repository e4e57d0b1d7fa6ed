/*
 * Mounts a size-limited tmpfs over a folder and detaches it in the destructor. A refused mount
 * leaves an error text instead of an exception, so callers check mounted() first. The remount
 * reuses the option string built at construction, which keeps size and mode unchanged.
 */
#include "support/small_mount.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qrn::test {

SmallMount::SmallMount(const std::filesystem::path& at, std::size_t bytes)
    : at_(at), options_("size=" + std::to_string(bytes) + ",mode=0755") {
    std::filesystem::create_directories(at_);
    if (::mount("qrn-small", at_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
        error_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallMount::~SmallMount() {
    // Detached, so that a file a failed test left open cannot keep it.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

std::string SmallMount::set_read_only(bool read_only) {
    // Without MS_REMOUNT the call would stack a second, empty tmpfs over the first.
    unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    if (::mount("qrn-small", at_.c_str(), "tmpfs", flags, options_.c_str()) != 0)
        return std::string("cannot remount: ") + std::strerror(errno);
    return {};
}

std::filesystem::path SmallMount::fill() {
    auto path = at_ / "filler";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return path;
    std::vector<char> block(4096, 'x');
    // Each failed write halves the block, from 4096 down to 1; then 1 / 2 = 0 ends the loop.
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) < 0) size /= 2;  // the last pages go byte by byte
    }
    ::close(fd);
    return path;
}

}  // namespace qrn::test
