#pragma once

#include <span>
#include <string_view>

#include "bridge/call.hpp"

namespace qrn {

enum class RunOn {
    MainThread,  // runs inside the dispatcher and must stay short
    Task,        // runs on the blocking pool; the dispatcher never waits for it
};

struct Command {
    std::string_view name;
    RunOn run_on;
    Result<Json> (*run)(Call&);
};

// The full command table, in registration order (src/bridge/command_table.cpp).
std::span<const Command> command_table();

}  // namespace qrn
