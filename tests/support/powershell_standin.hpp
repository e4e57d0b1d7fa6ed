#pragma once

// Puts the PowerShell stand-in on PATH as `pwsh` and/or `powershell` for the life of the object,
// lets a test script its answers, and reads back every invocation it received.
//
//   PowerShellStandIn ps(PowerShellStandIn::Present::PwshOnly);
//   ps.answer("Get-Printer", "[{\"Name\":\"POS-80\"}]");      // regex searched in the script
//   ... code under test runs PowerShell ...
//   auto calls = ps.invocations();                            // program, args, script, policy

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/temp_dir.hpp"

namespace qrn::test {

class PowerShellStandIn {
  public:
    enum class Present { Both, PwshOnly, PowerShellOnly, Neither };

    explicit PowerShellStandIn(Present present = Present::Both);

    // Scripts in which `pattern` (ECMAScript regex) is found get this answer. Earlier rules win.
    // `program` limits the rule to "pwsh" or "powershell".
    void answer(const std::string& pattern, const std::string& out, int exit_code = 0,
                const std::string& err = "", const std::optional<std::string>& program = {},
                std::chrono::milliseconds delay = {});

    struct Invocation {
        std::string program;
        std::vector<std::string> args;
        std::string script;
        std::optional<std::string> policy;  // PSExecutionPolicyPreference as the child saw it
        std::optional<unsigned> file_mode;  // a -File script's permission bits
        bool file_is_link = false;
        double started_ms = 0;  // on the monotonic clock
    };
    std::vector<Invocation> invocations() const;
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    Json rules_ = Json::array();
    std::optional<ScopedEnv> path_, fixture_, log_;
};

}  // namespace qrn::test
