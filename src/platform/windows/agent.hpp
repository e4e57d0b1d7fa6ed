#pragma once

// The Windows road's local agent: fixed PowerShell scripts run through the agent's runner, and the
// version line of `cmd /C ver`.

#include "platform/agent_actions.hpp"

namespace qrn::platform::windows {

class PowerShellAgent final : public AgentActions {
  public:
    Json os_version(std::string_view app_version) override;
    Json printers() override;
    std::string printer_status_note() const override {
        return "Status from Windows Get-Printer; queue depth not cleared or mutated";
    }
    Json printer_drivers() override;
    Json spooler() override;
    Json print_queue() override;
    Json network() override;
    Result<Json> restart_spooler() override;
    Result<Json> clear_print_queue() override;
};

}  // namespace qrn::platform::windows
