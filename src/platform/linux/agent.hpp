#pragma once

// The Linux road's local agent: printers, drivers, jobs and the scheduler from CUPS, the default
// route from the kernel, a DNS check through the system's resolver under a time limit. The repairs
// resume stopped or rejecting CUPS queues (and flush the resolver's cache where the system keeps
// one) and cancel the queues' jobs.

#include <chrono>

#include "platform/agent_actions.hpp"

namespace qrn::platform::linux_road {

struct AgentLimits {
    std::chrono::milliseconds dns{3000};
    std::chrono::milliseconds resolver_flush{5000};
};

class LinuxAgent final : public AgentActions {
  public:
    explicit LinuxAgent(AgentLimits limits = {}) : limits_(limits) {}

    Json os_version(std::string_view app_version) override;
    Json printers() override;
    std::string printer_status_note() const override {
        return "Status from CUPS; queue depth not cleared or mutated";
    }
    Json printer_drivers() override;
    Json spooler() override;
    Json print_queue() override;
    Json network() override;
    Result<Json> restart_spooler() override;
    Result<Json> clear_print_queue() override;

  private:
    AgentLimits limits_;
};

}  // namespace qrn::platform::linux_road
