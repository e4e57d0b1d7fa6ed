#pragma once

// RAW jobs through the Windows print spooler: a PowerShell script defines a small winspool.drv
// helper class and hands it the bytes. The bytes travel in a private temporary file that the
// script reads (the command line would limit the size of a stream), removed after the run.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "powershell/powershell.hpp"

namespace qrn::platform::windows {

// The receipt job: virtual-name and virtual-port checks, then "Quorvane Receipt" as RAW.
std::string receipt_spooler_script(std::string_view printer_name,
                                   const std::filesystem::path& bytes_file);

// The test-page job: only checks that the printer exists, then "Quorvane Test Print".
std::string test_page_spooler_script(std::string_view printer_name,
                                     const std::filesystem::path& bytes_file);

// A job's bytes in a file readable by the current user only, removed when the object goes.
class SpoolFile {
  public:
    static Result<SpoolFile> create(const Bytes& bytes);
    SpoolFile(SpoolFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    SpoolFile& operator=(SpoolFile&&) = delete;
    ~SpoolFile();
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit SpoolFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Writes the job's bytes to a spool file, runs the script that `make_script` builds for it
// through run_powershell_hidden, and removes the file.
template <class MakeScript>
Result<PowerShellOutput> run_spooler_job(const Bytes& bytes, MakeScript&& make_script) {
    auto file = QRN_TRY(SpoolFile::create(bytes));
    return run_powershell_hidden(make_script(file.path()));
}

// The message of a spooler run's output: the text after the first "ERROR:" up to the next one
// (or the end), trimmed; the whole trimmed output when there is no "ERROR:".
std::string spooler_error_message(std::string_view output);

}  // namespace qrn::platform::windows
