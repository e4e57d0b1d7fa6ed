#pragma once

// The local diagnostics agent: a fixed list of questions about this till (versions, printers,
// spooler, network, print queue) and two repairs. It never runs caller-supplied code: an action
// is a name from the lists below, and each name maps to a fixed answer or to one question the
// road's agent actions answer.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/agent_actions.hpp"

namespace qrn {

inline constexpr std::array<std::string_view, 15> kAgentReadActions = {
    "get_pos_version",          "get_desktop_version",    "get_os_version",
    "get_device_info",          "list_printers",          "get_printer_status",
    "get_printer_info",         "get_printer_connection", "get_printer_driver",
    "get_spooler_status",       "get_print_queue_status", "get_network_status",
    "get_local_service_status", "get_local_app_status",   "get_last_print_status"};
inline constexpr std::array<std::string_view, 2> kAgentMutations = {"restart_spooler",
                                                                    "clear_print_queue"};

struct LocalAgentResult {
    std::string action;
    bool success = true;
    Json data = Json::object();
    std::optional<std::string> error;

    Json to_json() const;
};

// The seventeen names, read-only ones first.
Json local_agent_list_actions();

// Read-only questions; a repair name or any other text is refused inside the result.
LocalAgentResult local_agent_run(platform::AgentActions& agent, std::string_view action,
                                 std::string_view app_version);

// The two repairs; any other text is refused inside the result.
LocalAgentResult local_agent_run_mutation(platform::AgentActions& agent, std::string_view action);

}  // namespace qrn
