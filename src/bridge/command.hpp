#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bridge/call.hpp"

namespace qrn {

enum class RunOn {
    MainThread,  // runs inside the dispatcher and must stay short
    Task,        // runs on the blocking pool; the dispatcher never waits for it
    Outbound,    // waits on a remote HTTP peer: runs on the runtime's outbound lane
};

struct Command {
    std::string_view name;
    RunOn run_on;
    Result<Json> (*run)(Call&);
    // Optional: the same result already written as its compact JSON text (exactly dump_json of
    // what `run` gives). Transports that send text take this road, so that a large result is
    // never built as a document only to be dumped.
    Result<std::string> (*run_text)(Call&) = nullptr;
};

// The full command table, in registration order (src/bridge/command_table.cpp).
std::span<const Command> command_table();

}  // namespace qrn
