#pragma once

#include <string>
#include <vector>

namespace qrn {

// The process's command-line arguments, the program path first, as the system recorded them.
std::vector<std::string> process_args();

}  // namespace qrn
