#pragma once

// The Turkish locale, whose decimal separator is a comma, for tests of numbers the host writes.
// Built once into the build folder with localedef (Debian's `locales` package), so no system
// locale needs generating.

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qrn::test {

inline constexpr const char* kCommaLocale = "tr_TR.UTF-8";

// The folder to put in LOCPATH for kCommaLocale; fails the test when it cannot be built.
std::filesystem::path comma_locale_path();

// Makes kCommaLocale the process's C locale while it lives, as GTK does from the environment.
// (The C++ global locale is left alone: GTK does not set it, and building a named std::locale
// with LOCPATH set leaks inside glibc, which the leak checker reports.)
class CommaLocale {
  public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

  private:
    ScopedEnv locpath_;
};

}  // namespace qrn::test
