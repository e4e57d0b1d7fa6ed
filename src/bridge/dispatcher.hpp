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
// A reply as the compact JSON text of the result (the error stays a plain text).
using TextReply = std::function<void(Result<std::string>)>;
// Decides whether the page in the named window may make this call; its error is the refusal the
// page receives, and the command does not run.
using CallGate = std::function<Result<void>(std::string_view command, const std::string& window)>;

class Dispatcher {
  public:
    Dispatcher(std::span<const Command> table, StateRegistry& states, Runtime& runtime);

    // Set before the first call; without one every command may be called.
    void set_gate(CallGate gate) { gate_ = std::move(gate); }

    // Finds the command by exact name and runs it: main-thread commands before returning, all
    // others on the blocking pool or the outbound lane. `reply` is called exactly once, from
    // whichever thread ran it.
    void dispatch(std::string name, Json args, std::string window_label, Reply reply);

    // As dispatch, for transports that send text: the result comes as its JSON text, written
    // directly by commands that can (Command::run_text).
    void dispatch_text(std::string name, Json args, std::string window_label, TextReply reply);

    // Runs a command on the calling thread, whatever its kind (benchmarks, tests).
    Result<Json> call_inline(std::string_view name, const Json& args,
                             std::string window_label = {});
    Result<std::string> call_inline_text(std::string_view name, const Json& args,
                                         std::string window_label = {});

  private:
    const Command* find(std::string_view name) const;
    // The command to run, or the not-found or refusal text.
    Result<const Command*> admit(std::string_view name, const std::string& window_label) const;

    std::unordered_map<std::string_view, const Command*> by_name_;
    StateRegistry& states_;
    Runtime& runtime_;
    CallGate gate_;
};

// Runs a command body with every escaped exception turned into an error reply.
Result<Json> run_guarded(const Command& command, const Json& args, StateRegistry& states,
                         std::string window_label);
// The same, with the result as its compact JSON text.
Result<std::string> run_guarded_text(const Command& command, const Json& args,
                                     StateRegistry& states, std::string window_label);

}  // namespace qrn
