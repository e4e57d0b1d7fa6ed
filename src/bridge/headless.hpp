#pragma once

// The headless bridge: one JSON request per line on standard input,
// {"id": <any>, "cmd": "<command>", "args": {...}}, and one whole line per reply on standard
// output, {"id": <same>, "ok": <result>} or {"id": <same>, "error": "<text>"}.

#include <cstdio>
#include <functional>
#include <string>

#include "bridge/dispatcher.hpp"

namespace qrn {

// Serves requests until end of input, then waits for the calls in flight. Replies are written
// with `write_line` (one call per line; it must be safe to call from any thread).
void serve_json_lines(Dispatcher& dispatcher, std::FILE* input,
                      const std::function<void(std::string_view)>& write_line);

}  // namespace qrn
