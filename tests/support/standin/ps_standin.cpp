// A stand-in for `pwsh` and `powershell` on a test PATH. It records each invocation (program,
// arguments, script, execution-policy variable) as one JSON line in $QRN_PS_STANDIN_LOG, and
// answers from $QRN_PS_STANDIN_FIXTURE: a JSON array of rules
//   {"pattern": "<ECMAScript regex searched in the script>", "program": "pwsh" (optional),
//    "stdout": "...", "stderr": "...", "exit": 0, "delay_ms": 0 (optional)}
// The first matching rule answers (after its delay); with none, the stand-in prints nothing and
// exits 0. A script given with -File is read from that file, and its permissions and whether it
// is a link are recorded. Each record carries its start on the monotonic clock, in milliseconds.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

static std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int main(int argc, char** argv) {
    std::string program = argv[0];
    if (auto slash = program.rfind('/'); slash != std::string::npos)
        program = program.substr(slash + 1);

    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string script;
    Json file = nullptr;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-Command") script = args[i + 1];
        if (args[i] == "-File") {
            script = read_all(args[i + 1]);
            struct stat st {};
            if (::lstat(args[i + 1].c_str(), &st) == 0)
                file = {{"mode", st.st_mode & 07777}, {"link", S_ISLNK(st.st_mode)}};
        }
    }

    Json record = Json::object();
    record["program"] = program;
    record["args"] = args;
    record["script"] = script;
    record["file"] = file;
    record["started_ms"] = static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6;
    const char* policy = std::getenv("PSExecutionPolicyPreference");
    record["policy"] = policy ? Json(policy) : Json(nullptr);
    if (const char* log = std::getenv("QRN_PS_STANDIN_LOG")) {
        std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            // One write per record so concurrent invocations never interleave.
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }

    const char* fixture = std::getenv("QRN_PS_STANDIN_FIXTURE");
    if (fixture == nullptr) return 0;
    Json rules = Json::parse(read_all(fixture), nullptr, false);
    if (!rules.is_array()) return 0;
    for (const auto& rule : rules) {
        if (rule.contains("program") && rule["program"] != program) continue;
        if (!std::regex_search(script, std::regex(rule.value("pattern", std::string())))) continue;
        if (int delay = rule.value("delay_ms", 0); delay > 0) ::usleep(delay * 1000);
        auto out = rule.value("stdout", std::string());
        auto err = rule.value("stderr", std::string());
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return rule.value("exit", 0);
    }
    return 0;
}
