#include "support/powershell_standin.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qrn::test {

PowerShellStandIn::PowerShellStandIn(Present present) {
    auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    if (present == Present::Both || present == Present::PwshOnly)
        std::filesystem::create_symlink(QRN_PS_STANDIN_PATH, bin / "pwsh");
    if (present == Present::Both || present == Present::PowerShellOnly)
        std::filesystem::create_symlink(QRN_PS_STANDIN_PATH, bin / "powershell");
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    // Starts as an empty list, so the file is valid JSON even before the first answer().
    write_file(dir_.path() / "fixture.json", "[]");
    fixture_.emplace("QRN_PS_STANDIN_FIXTURE", (dir_.path() / "fixture.json").string());
    log_.emplace("QRN_PS_STANDIN_LOG", (dir_.path() / "invocations.jsonl").string());
}

void PowerShellStandIn::answer(const std::string& pattern, const std::string& out, int exit_code,
                               const std::string& err, const std::optional<std::string>& program,
                               std::chrono::milliseconds delay) {
    Json rule = {{"pattern", pattern},
                 {"stdout", out},
                 {"stderr", err},
                 {"exit", exit_code},
                 {"delay_ms", delay.count()}};
    if (program) rule["program"] = *program;
    rules_.push_back(rule);
    // The whole list is written again each time, so earlier rules stay, in the order they were
    // added.
    write_file(dir_.path() / "fixture.json", rules_.dump());
}

std::vector<PowerShellStandIn::Invocation> PowerShellStandIn::invocations() const {
    std::vector<Invocation> out;
    // If nothing has been logged the file may not exist; the loop then reads no line and the
    // result is empty.
    std::ifstream in(dir_.path() / "invocations.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto j = Json::parse(line);
        Invocation inv;
        inv.program = j["program"].get<std::string>();
        inv.args = j["args"].get<std::vector<std::string>>();
        inv.script = j["script"].get<std::string>();
        if (!j["policy"].is_null()) inv.policy = j["policy"].get<std::string>();
        if (j["file"].is_object()) {
            inv.file_mode = j["file"]["mode"].get<unsigned>();
            inv.file_is_link = j["file"]["link"].get<bool>();
        }
        inv.started_ms = j["started_ms"].get<double>();
        out.push_back(std::move(inv));
    }
    return out;
}

}  // namespace qrn::test
