/*
 * Runs a script as a child PowerShell process and collects its output, in two styles. The general
 * runner passes raw streams and the exit code on for the caller to judge, while the agent's turns
 * a nonzero code into an error and decodes and trims the text. Both cap the output at the same
 * size.
 */
#include "powershell/powershell.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace qrn {

namespace {

// What a script prints is kept up to this size; the answers the host reads are far smaller.
constexpr std::size_t kMaxScriptOutput = 16 * 1024 * 1024;

}  // namespace

PowerShellOutput run_powershell_hidden(std::string_view script) {
    const std::vector<std::string> args = {"-WindowStyle",    "Hidden",           "-NoProfile",
                                           "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                           "-Command",        std::string(script)};
    ProcessOptions options;
    options.extra_env = {{"PSExecutionPolicyPreference", "Bypass"}};
    options.hide_window = true;
    options.max_output = kMaxScriptOutput;

    // PowerShell 7 first; Windows PowerShell only when pwsh cannot be started at all.
    auto run = run_process("pwsh", args, options);
    // Only a failed run_process leads here: a script that ran and exited nonzero is kept as a
    // result and not run a second time.
    if (!run) run = run_process("powershell", args, options);
    if (!run) {
        log_stderr("[ERROR] PowerShell command failed: " + run.error());
        return PowerShellOutput{{}, {}, 1};
    }
    return PowerShellOutput{std::move(run->out), std::move(run->err),
                            static_cast<std::uint32_t>(run->exit_code)};
}

Result<std::string> run_agent_powershell(std::string_view script) {
    ProcessOptions options;
    options.max_output = kMaxScriptOutput;
    auto run = run_process("powershell",
                           {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                            "-Command", std::string(script)},
                           options);
    if (!run) return fail("powershell failed: " + run.error());
    // The message takes its detail from standard error alone, so a script that fails silently
    // gives "powershell exit: " with nothing after it.
    if (run->exit_code != 0) return fail("powershell exit: " + trim(utf8_lossy(run->err)));
    return trim(utf8_lossy(run->out));
}

}  // namespace qrn
