/*
 * Answers diagnostic questions and carries out repairs by comparing the action name with literals
 * and calling the matching method of the agent passed in. Questions and repairs have separate
 * entry points, so a repair name sent as a question is refused without touching the agent. Every
 * outcome, refusals included, comes back as a LocalAgentResult that to_json turns into the reply.
 */
#include "diagnostics/local_agent.hpp"

#include <optional>

namespace qrn {

namespace {

// Returns nullopt only for an unknown name, which the caller turns into a refusal. The chain of
// comparisons decides what is accepted, not kAgentReadActions, so a new question needs an entry in
// both.
std::optional<Json> read_only_answer(platform::AgentActions& agent, std::string_view action,
                                     std::string_view version) {
    auto is = [&](std::string_view a, std::string_view b) { return action == a || action == b; };
    if (is("get_pos_version", "get_desktop_version"))
        return Json{{"version", version}, {"product", "Quorvane Desktop"}};
    if (is("get_os_version", "get_device_info")) return agent.os_version(version);
    if (is("list_printers", "get_printer_info"))
        return Json{{"printers", agent.printers()}, {"mutation", false}};
    if (is("get_printer_status", "get_printer_connection"))
        return Json{{"printers", agent.printers()},
                    {"mutation", false},
                    {"note", agent.printer_status_note()}};
    if (action == "get_printer_driver")
        return Json{{"drivers", agent.printer_drivers()}, {"mutation", false}};
    if (action == "get_spooler_status")
        return Json{{"spooler", agent.spooler()}, {"mutation", false}, {"canRestart", true}};
    if (action == "get_print_queue_status") return agent.print_queue();
    if (action == "get_network_status")
        return Json{{"network", agent.network()}, {"mutation", false}};
    // Apart from the version these are constants; nothing is probed to produce them.
    if (is("get_local_service_status", "get_local_app_status"))
        return Json{
            {"pos", "running"},
            {"appVersion", version},
            {"sqlite", "local-first"},
            {"local_agent", "diagnostics_plus_manager_mutations"},
            {"mutation", false},
            {"note", "Cloud sync / SignalR detail is checked by server tools, not local agent"}};
    if (action == "get_last_print_status")
        return Json{
            {"last_print", "unknown"},
            {"mutation", false},
            {"note", "No persistent local print audit store — use server error_reports if needed"}};
    return std::nullopt;
}

}  // namespace

// The error key is present even on success, as null, so the reply has the same four keys each
// time.
Json LocalAgentResult::to_json() const {
    return Json{{"action", action},
                {"success", success},
                {"data", data},
                {"error", error ? Json(*error) : Json(nullptr)}};
}

// Built from the header's arrays alone; a name added there is listed even if no branch handles it.
Json local_agent_list_actions() {
    Json names = Json::array();
    for (auto name : kAgentReadActions) names.push_back(name);
    for (auto name : kAgentMutations) names.push_back(name);
    return names;
}

LocalAgentResult local_agent_run(platform::AgentActions& agent, std::string_view action,
                                 std::string_view app_version) {
    // Success here means the name was recognised. Whatever the agent reported becomes the data as
    // it is, without a check for trouble described inside it.
    if (auto data = read_only_answer(agent, action, app_version))
        return {std::string(action), true, std::move(*data), std::nullopt};
    return {std::string(action), false, Json::object(), "Action not allowlisted"};
}

LocalAgentResult local_agent_run_mutation(platform::AgentActions& agent, std::string_view action) {
    // Data for both an unknown name and a repair that failed, so "mutation" being true does not
    // show that anything changed; success does.
    const Json refused = {{"mutation", true}};
    Result<Json> done;
    if (action == "restart_spooler")
        done = agent.restart_spooler();
    else if (action == "clear_print_queue")
        done = agent.clear_print_queue();
    else
        return {std::string(action), false, refused, "Mutation not allowlisted"};
    // The agent's own error text is passed on, which tells a failed repair from a name that was
    // not accepted.
    if (!done) return {std::string(action), false, refused, done.error()};
    return {std::string(action), true, std::move(*done), std::nullopt};
}

}  // namespace qrn
