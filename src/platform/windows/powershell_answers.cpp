/*
 * Turns PowerShell's output bytes into a list of JSON items in steps: check the exit code, decode
 * and trim, parse, then wrap a lone object so that callers can loop over the answer.
 */
#include "platform/windows/powershell_answers.hpp"

#include "common/text.hpp"
#include "powershell/powershell.hpp"

namespace qrn::platform::windows {

std::optional<std::string> query_output(std::string_view script) {
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return std::nullopt;
    return std::move(run.out);
}

Json as_list(const Json& value) {
    if (value.is_array()) return value;
    if (value.is_object()) return Json::array({value});
    return Json::array();
}

std::optional<Json> json_list(std::string_view out) {
    auto text = trim(utf8_lossy(out));
    if (text.empty()) return std::nullopt;
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return as_list(*parsed);
}

// A missing, null or numeric member gives the fallback, so a null PortName reads as if it were
// absent.
std::string text_or(const Json& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

}  // namespace qrn::platform::windows
