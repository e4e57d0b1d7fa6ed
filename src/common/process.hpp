#pragma once

// Starting programs: run-and-collect (both pipes drained completely, no dead-lock on a full
// pipe) and start-without-waiting. Built on Boost.Process.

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
};

struct ProcessOutput {
    std::string out;
    std::string err;
    int exit_code = 0;
};

// Runs `program` (searched on PATH unless it is a path) with `args` and waits for it. The error is
// the system's description of why it could not start.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Starts `program` and returns at once; the child is reaped in the background.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

}  // namespace qrn
