#pragma once

// One command call as its body sees it: the argument object, the calling window and the shared
// states. Arguments are read in the command's parameter order; the first that cannot be read
// ends the call with "invalid args `key` for command `name`: <inner text>".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/state_registry.hpp"
#include "common/json.hpp"

namespace qrn {

class Call {
  public:
    Call(std::string_view command, const Json& args, StateRegistry& states,
         std::string window_label)
        : command_(command), args_(args), states_(states), window_label_(std::move(window_label)) {}

    std::string_view command() const { return command_; }
    const Json& args() const { return args_; }
    StateRegistry& states() { return states_; }
    // Label of the window whose page made the call; empty when the call did not come from a window.
    const std::string& window_label() const { return window_label_; }

    // A required argument: absent is the missing-key error; null counts as a wrong type.
    template <class T>
    Result<T> arg(std::string_view key) const {
        const Json* value = lookup(key);
        if (value == nullptr)
            return fail(arg_error(key, "command " + std::string(command_) +
                                           " missing required key " + std::string(key)));
        auto read = read_json<T>(*value);
        if (!read) return fail(arg_error(key, read.error()));
        return std::move(*read);
    }

    // An optional argument: absent and null both mean "not given".
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) const {
        const Json* value = lookup(key);
        if (value == nullptr || value->is_null()) return std::optional<T>{};
        auto read = read_json<T>(*value);
        if (!read) return fail(arg_error(key, read.error()));
        return std::optional<T>(std::move(*read));
    }

    template <class T>
    Result<std::shared_ptr<T>> state(std::string_view key) const {
        return states_.get<T>(key);
    }

    std::string arg_error(std::string_view key, std::string_view inner) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: " + std::string(inner);
    }

  private:
    const Json* lookup(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(std::string(key));
        return it == args_.end() ? nullptr : &*it;
    }

    std::string_view command_;
    const Json& args_;
    StateRegistry& states_;
    std::string window_label_;
};

}  // namespace qrn
