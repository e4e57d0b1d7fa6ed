#pragma once

// Reading the answers of the Windows road's PowerShell queries.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qrn::platform::windows {

// The standard output of a query that exited with 0; nothing otherwise.
std::optional<std::string> query_output(std::string_view script);

// ConvertTo-Json writes a lone item as an object, not a list of one: an array as it is, an object
// as a list of one, anything else as an empty list.
Json as_list(const Json& value);
// A query's output (undecoded) as such a list; nothing when it is blank or not JSON.
std::optional<Json> json_list(std::string_view out);

// The member when it is text, else `fallback`.
std::string text_or(const Json& object, const char* key, std::string fallback);

}  // namespace qrn::platform::windows
