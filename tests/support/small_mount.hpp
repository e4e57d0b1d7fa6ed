#pragma once

// A small tmpfs mounted on a folder for the life of the guard, to show the store a full disk or
// a read-only folder. Mounting needs the right to mount (root, as on the CI machine); where it is
// refused, error() says why and the test skips.

#include <cstddef>
#include <filesystem>
#include <string>

namespace qrn::test {

class SmallMount {
  public:
    SmallMount(const std::filesystem::path& at, std::size_t bytes);
    ~SmallMount();
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Makes the mounted folder read-only, or writable again. Returns an error text, empty on
    // success.
    std::string set_read_only(bool read_only);
    // Fills the filesystem to the last byte with a file; returns its path.
    std::filesystem::path fill();

  private:
    std::filesystem::path at_;
    std::string options_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace qrn::test
