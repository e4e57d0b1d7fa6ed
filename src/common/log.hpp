#pragma once

// The system's console lines. Each line goes out with one write, so lines printed from several
// threads (and the headless bridge's replies on standard output) never mix inside a line.

#include <string_view>

namespace qrn {

void log_stdout(std::string_view line);
void log_stderr(std::string_view line);

}  // namespace qrn
