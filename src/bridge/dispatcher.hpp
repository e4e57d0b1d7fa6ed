#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/command.hpp"
#include "common/runtime.hpp"

namespace qrn {

using Reply = std::function<void(Result<Json>)>;

class Dispatcher {
  public:
    Dispatcher(std::span<const Command> table, StateRegistry& states, Runtime& runtime);

    // Finds the command by exact name and runs it: main-thread commands before returning, all
    // others on the blocking pool. `reply` is called exactly once, from whichever thread ran it.
    void dispatch(std::string name, Json args, std::string window_label, Reply reply);

    // Runs a command on the calling thread, whatever its kind (benchmarks, tests).
    Result<Json> call_inline(std::string_view name, const Json& args,
                             std::string window_label = {});

  private:
    const Command* find(std::string_view name) const;

    std::unordered_map<std::string_view, const Command*> by_name_;
    StateRegistry& states_;
    Runtime& runtime_;
};

// Runs a command body with every escaped exception turned into an error reply.
Result<Json> run_guarded(const Command& command, const Json& args, StateRegistry& states,
                         std::string window_label);

}  // namespace qrn
