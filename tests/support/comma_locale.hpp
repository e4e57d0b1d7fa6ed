#pragma once

// The Turkish locale, whose decimal separator is a comma, for tests of numbers the host writes.
// Built once into the build folder with localedef (Debian's `locales` package), so no system
// locale needs generating.

#include <filesystem>
#include <locale>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qrn::test {

inline constexpr const char* kCommaLocale = "tr_TR.UTF-8";

// The folder to put in LOCPATH for kCommaLocale; fails the test when it cannot be built.
std::filesystem::path comma_locale_path();

// Makes kCommaLocale the process's C and C++ locale while it lives (the C one as GTK sets it).
class CommaLocale {
  public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

  private:
    ScopedEnv locpath_;
    std::locale old_;
};

}  // namespace qrn::test
