/*
 * Reads and replaces small owner-only files with POSIX calls. A write fills a sibling file ending
 * in ".new", syncs it and renames it over the target, so a reader finds the old text or the new,
 * not a mix. Writers of one path share that sibling's name, so their calls must not overlap.
 */
#include "common/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrn {

namespace fs = std::filesystem;

namespace {

// Must run before another system call can change errno.
std::string errno_text() { return std::strerror(errno); }

Result<void> write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write() may take only part of the text; done marks where the next call goes on.
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text());
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>> read_private_file(const fs::path& path, std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return std::optional<std::string>{};
    if (fd < 0) return fail("cannot read " + path.string() + ": " + errno_text());
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file examined is the file read. The size
    // is checked before a buffer of that size is allocated.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return fail(path.string() + " is not a file of this host");
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat() yields fewer bytes than planned.
    text.resize(done);
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

Result<void> write_private_file(const fs::path& path, std::string_view text) {
    const auto folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
    // Kept in the same folder because rename() works only within one file system.
    const auto temp = fs::path(path.string() + ".new");
    ::unlink(temp.c_str());
    // O_EXCL insists on a new file, so mode 0600 holds from the start; a leftover from an
    // interrupted run is removed first.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot write " + temp.string() + ": " + errno_text());
    auto written = write_all(fd, text);
    // The content must reach the disk before the rename, or a power cut could leave the final name
    // on an incomplete file.
    if (written && ::fsync(fd) != 0) written = fail(errno_text());
    ::close(fd);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text());
    if (!written) {
        ::unlink(temp.c_str());
        return fail("cannot write " + path.string() + ": " + written.error());
    }
    // Syncing the folder makes the rename itself last. A failure here is not reported, as the new
    // file is already in place.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace qrn
