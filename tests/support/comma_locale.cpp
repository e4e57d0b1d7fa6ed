/*
 * Builds the locale on first use, then switches the process to it for the lifetime of a
 * CommaLocale. The mutex covers threads of one program, the rename covers separate programs.
 */
#include "support/comma_locale.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <locale>
#include <mutex>

#include "common/process.hpp"

namespace qrn::test {

namespace fs = std::filesystem;

fs::path comma_locale_path() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const fs::path root = fs::path(QRN_BINARY_DIR) / "test-locales";
    if (fs::exists(root / kCommaLocale / "LC_NUMERIC")) return root;
    // Built aside and renamed, so test programs running side by side never see half a locale.
    const fs::path partial = root / ("partial-" + std::to_string(::getpid()));
    fs::create_directories(partial);
    auto built = run_process("localedef", {"-i", "tr_TR", "-f", "UTF-8",
                                           (partial / kCommaLocale).string()});
    std::error_code ec;
    // If another program got there first, this rename fails and its error is ignored; the check
    // below only asks whether the locale exists.
    if (built && built->exit_code == 0) fs::rename(partial / kCommaLocale, root / kCommaLocale, ec);
    fs::remove_all(partial, ec);
    if (!fs::exists(root / kCommaLocale / "LC_NUMERIC"))
        ADD_FAILURE() << "could not build " << kCommaLocale << " with localedef: "
                      << (built ? built->err : built.error());
    return root;
}

CommaLocale::CommaLocale() : locpath_("LOCPATH", comma_locale_path().string()) {
    // LOCPATH is already set by the member initialiser, and setlocale needs it to find the folder.
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr)
        ADD_FAILURE() << "setlocale(" << kCommaLocale << ") failed";
}

// Runs before locpath_ is destroyed, so the locale is left while LOCPATH still points to it.
CommaLocale::~CommaLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace qrn::test
