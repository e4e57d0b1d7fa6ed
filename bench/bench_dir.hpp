/*
 * Ties a scratch folder's lifetime to one object, so paths taken from it must not be used after
 * that object is gone.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qrn::bench {

// A fresh folder under the system's temporary folder, removed with its contents.
class BenchDir {
  public:
    BenchDir() {
        auto pattern = (std::filesystem::temp_directory_path() / "qrn-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so pattern is copied only after
        // this call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace qrn::bench
