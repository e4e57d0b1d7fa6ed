#pragma once

// Starting programs: run-and-collect (both pipes drained completely, no dead-lock on a full
// pipe) and start-without-waiting. Built on Boost.Process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qrn {

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> extra_env;  // added to the host's environment
    bool hide_window = false;                                    // CREATE_NO_WINDOW on Windows
    std::string stdin_path = "/dev/null";                        // what standard input reads
    std::string working_dir;                                     // empty: the host's own
    // A child still running after this long is killed (SIGKILL) and its output so far returned.
    std::optional<std::chrono::milliseconds> deadline;
    // Each stream keeps at most this many bytes; the rest is read and dropped.
    std::size_t max_output = SIZE_MAX;
};

struct ProcessOutput {
    std::string out;
    std::string err;
    int exit_code = 0;
    bool timed_out = false;  // killed at the deadline
};

// Runs `program` (searched on PATH unless it is a path) with `args` and waits for it. The error is
// the system's description of why it could not start.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Reads an environment variable and removes it from this process's environment, so no child
// inherits it. Empty when it was not set.
std::optional<std::string> take_environment_variable(const char* name);

// Starts `program` and returns at once; the child is reaped in the background.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

}  // namespace qrn
