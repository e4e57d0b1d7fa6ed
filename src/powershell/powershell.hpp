#pragma once

// The two ways the host runs PowerShell scripts without a window: the general runner (pwsh,
// falling back to Windows PowerShell when pwsh cannot be started) and the diagnostics agent's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qrn {

struct PowerShellOutput {
    std::string out;  // standard output, undecoded bytes
    std::string err;  // standard error, undecoded bytes
    std::uint32_t exit_code = 0;
};

// Never fails: when neither program starts, logs "[ERROR] PowerShell command failed: ..." to
// standard error and answers exit code 1 with empty streams.
PowerShellOutput run_powershell_hidden(std::string_view script);

// The trimmed standard output, or "powershell failed: ..." / "powershell exit: <trimmed stderr>".
Result<std::string> run_agent_powershell(std::string_view script);

}  // namespace qrn
