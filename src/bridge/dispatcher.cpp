/*
 * Looks up a command by name, lets the optional gate refuse it, and runs it with the caller's
 * arguments and window label. The dispatch calls hand the admitted command to a shared routing
 * step that picks the thread and delivers the result through a callback. The inline calls return
 * the result directly. Both paths end in the guarded runners, which turn exceptions into error
 * results.
 */
#include "bridge/dispatcher.hpp"

#include <exception>

namespace qrn {

Dispatcher::Dispatcher(std::span<const Command> table, StateRegistry& states, Runtime& runtime)
    : states_(states), runtime_(runtime) {
    // The map keeps views of the names and pointers into the table, so the table must outlive the
    // dispatcher. If a name occurs twice, emplace keeps the first entry.
    for (const auto& command : table) by_name_.emplace(command.name, &command);
}

const Command* Dispatcher::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

Result<const Command*> Dispatcher::admit(std::string_view name,
                                         const std::string& window_label) const {
    const Command* command = find(name);
    if (command == nullptr) return fail("command " + std::string(name) + " not found");
    // Asked only about names that exist: an unknown command gets the not-found text without
    // reaching the gate.
    if (gate_) QRN_TRY(gate_(name, window_label));
    return command;
}

namespace {

// Any exception a body lets escape becomes the command's error reply.
template <class T, class Body>
Result<T> guarded(const Command& command, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return fail("command " + std::string(command.name) + " failed: " + e.what());
    } catch (...) {
        return fail("command " + std::string(command.name) + " failed");
    }
}

// Main-thread commands answer at once; the others run on the blocking pool or, when they wait on
// a remote peer, on the outbound lane.
template <class ReplyFn, class Run>
void route(Result<const Command*> admitted, Json args, std::string window_label, ReplyFn reply,
           StateRegistry& states, Runtime& runtime, Run run) {
    if (!admitted) {
        reply(fail(std::move(admitted).error()));
        return;
    }
    const Command* command = *admitted;
    // Runs on whichever thread called dispatch; nothing here switches threads.
    if (command->run_on == RunOn::MainThread) {
        reply(run(*command, args, states, std::move(window_label)));
        return;
    }
    // The task owns the arguments, label and reply because the caller may return before it runs.
    // The command and states are only referred to, so both must outlive queued work.
    auto task = [command, args = std::move(args), label = std::move(window_label),
                 reply = std::move(reply), &states,
                 run]() mutable { reply(run(*command, args, states, std::move(label))); };
    if (command->run_on == RunOn::Outbound)
        runtime.post_outbound(std::move(task));
    else
        runtime.post_blocking(std::move(task));
}

}  // namespace

Result<Json> run_guarded(const Command& command, const Json& args, StateRegistry& states,
                         std::string window_label) {
    return guarded<Json>(command, [&] {
        Call call(command.name, args, states, std::move(window_label));
        return command.run(call);
    });
}

Result<std::string> run_guarded_text(const Command& command, const Json& args,
                                     StateRegistry& states, std::string window_label) {
    return guarded<std::string>(command, [&]() -> Result<std::string> {
        Call call(command.name, args, states, std::move(window_label));
        // Text written by the command itself skips building a Json value. Otherwise the result is
        // serialised here, still inside the guard, so an exception from dump_json becomes an error
        // reply too.
        if (command.run_text != nullptr) return command.run_text(call);
        auto result = command.run(call);
        if (!result) return fail(std::move(result).error());
        return dump_json(*result);
    });
}

void Dispatcher::dispatch(std::string name, Json args, std::string window_label, Reply reply) {
    // Admission needs its own statement: it reads the label that the next one moves away.
    auto admitted = admit(name, window_label);
    route(std::move(admitted), std::move(args), std::move(window_label), std::move(reply), states_,
          runtime_, run_guarded);
}

void Dispatcher::dispatch_text(std::string name, Json args, std::string window_label,
                               TextReply reply) {
    auto admitted = admit(name, window_label);
    route(std::move(admitted), std::move(args), std::move(window_label), std::move(reply), states_,
          runtime_, run_guarded_text);
}

Result<std::string> Dispatcher::call_inline_text(std::string_view name, const Json& args,
                                                 std::string window_label) {
    // The gate applies here too, but run_on is ignored. A refusal returns at once as the error.
    const Command* command = QRN_TRY(admit(name, window_label));
    return run_guarded_text(*command, args, states_, std::move(window_label));
}

Result<Json> Dispatcher::call_inline(std::string_view name, const Json& args,
                                     std::string window_label) {
    const Command* command = QRN_TRY(admit(name, window_label));
    return run_guarded(*command, args, states_, std::move(window_label));
}

}  // namespace qrn
