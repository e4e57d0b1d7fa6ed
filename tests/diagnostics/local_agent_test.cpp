#include "diagnostics/local_agent.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/windows/agent.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road's agent, with the PowerShell stand-in.
platform::windows::PowerShellAgent windows;

// Patterns that single out each agent script.
const char* kPrinters = "Get-Printer \\| Select-Object Name, DriverName, PortName, PrinterStatus";
// `kPrinters` has a blank right after Get-Printer, so it doesn't match this driver script. The bar
// is escaped to be taken literally.
const char* kDrivers = "Get-PrinterDriver \\| Select-Object";
const char* kSpooler = "Get-Service -Name Spooler -ErrorAction Stop";
const char* kQueue = "Get-PrintJob -PrinterName \\$p.Name -ErrorAction SilentlyContinue";
const char* kNetwork = "Get-NetRoute -DestinationPrefix '0.0.0.0/0'";
const char* kRestart = "Restart-Service -Name Spooler -Force";
const char* kClear = "Remove-PrintJob -PrinterName";

// The same value twice: this is what the answer must hold, the text below is what the script
// prints. Change them together.
const Json kParsed = Json::parse(R"([{"Name":"Kitchen","PrinterStatus":0}])");
const std::string kParsedText = R"([{"Name":"Kitchen","PrinterStatus":0}])";
// The text "powershell exit: " followed by the script's error output without its line end, as
// `Outcome::Fails` writes it.
const std::string kFailure = "powershell exit: Access is denied.";

// The four ways a script can end: JSON output, blank output, output that isn't JSON, and a
// non-zero exit.
enum class Outcome { Json, Empty, Text, Fails };

void script_answers(PowerShellStandIn& ps, const char* pattern, Outcome outcome) {
    switch (outcome) {
        case Outcome::Json:
            ps.answer(pattern, "\r\n" + kParsedText + "\r\n");
            break;
        case Outcome::Empty:
            // Output of blanks and line ends only has to count as empty.
            ps.answer(pattern, " \r\n");
            break;
        case Outcome::Text:
            ps.answer(pattern, "WARNING: something odd\r\n");
            break;
        case Outcome::Fails:
            // The script prints "partial" before it exits with 1. No expected answer contains that
            // word: after a failure only the error output counts.
            ps.answer(pattern, "partial", 1, "Access is denied.\r\n");
            break;
    }
}

// The expected value under the outer "printers" key. Except for parsed output it is an object, and
// for blank or failed runs that object has a "printers" list of its own, so the key appears twice,
// one inside the other.
Json printers(Outcome o) {
    switch (o) {
        case Outcome::Json:
            return kParsed;
        case Outcome::Empty:
            return {{"printers", Json::array()}, {"note", "No printers returned"}};
        case Outcome::Text:
            return {{"raw", "WARNING: something odd"}, {"parsed", false}};
        case Outcome::Fails:
            return {{"error", kFailure}, {"printers", Json::array()}};
    }
    // Reached only for a value outside the enum; gives a null document.
    return {};
}

}  // namespace

// Arrays compare by position, so the order counts as well as the names. The two repairs are listed
// too, although `local_agent_run` refuses them.
TEST(LocalAgent, ListsTheSeventeenActionsInOrder) {
    EXPECT_EQ(local_agent_list_actions(),
              Json::parse(R"(["get_pos_version", "get_desktop_version", "get_os_version",
                "get_device_info", "list_printers", "get_printer_status", "get_printer_info",
                "get_printer_connection", "get_printer_driver", "get_spooler_status",
                "get_print_queue_status", "get_network_status", "get_local_service_status",
                "get_local_app_status", "get_last_print_status", "restart_spooler",
                "clear_print_queue"])"));
}

// Every script-backed read-only action, for each kind of script outcome.
TEST(LocalAgent, ScriptAnswersForEveryOutcome) {
    const Json status_note = "Status from Windows Get-Printer; queue depth not cleared or mutated";
    // `data` builds the expected answer for an outcome. It is a `std::function` because some of
    // the lambdas capture `status_note`, which a plain function pointer couldn't hold.
    struct Case {
        const char* action;
        const char* pattern;
        std::function<Json(Outcome)> data;
    };
    const Case cases[] = {
        {"list_printers", kPrinters,
         [](Outcome o) {
             // For blank output this gives `{"printers":{"printers":[],"note":"No printers
             // returned"},"mutation":false}`.
             return Json{{"printers", printers(o)}, {"mutation", false}};
         }},
        {"get_printer_info", kPrinters,
         [](Outcome o) {
             return Json{{"printers", printers(o)}, {"mutation", false}};
         }},
        {"get_printer_status", kPrinters,
         [&](Outcome o) {
             return Json{{"printers", printers(o)}, {"mutation", false}, {"note", status_note}};
         }},
        {"get_printer_connection", kPrinters,
         [&](Outcome o) {
             return Json{{"printers", printers(o)}, {"mutation", false}, {"note", status_note}};
         }},
        {"get_printer_driver", kDrivers,
         [](Outcome o) {
             // Unlike the printer list, the raw form here has no "parsed" flag.
             Json d = o == Outcome::Json    ? kParsed
                      : o == Outcome::Empty ? Json{{"drivers", Json::array()}}
                      : o == Outcome::Text  ? Json{{"raw", "WARNING: something odd"}}
                                            : Json{{"error", kFailure}, {"drivers", Json::array()}};
             return Json{{"drivers", d}, {"mutation", false}};
         }},
        {"get_spooler_status", kSpooler,
         [](Outcome o) {
             Json s = o == Outcome::Json    ? kParsed
                      : o == Outcome::Empty ? Json{{"raw", ""}}
                      : o == Outcome::Text  ? Json{{"raw", "WARNING: something odd"}}
                                            : Json{{"error", kFailure}, {"status", "unknown"}};
             // `canRestart` stays true for every outcome, even when the status couldn't be read.
             return Json{{"spooler", s}, {"mutation", false}, {"canRestart", true}};
         }},
        {"get_print_queue_status", kQueue,
         [](Outcome o) {
             // This action puts nothing around the script's output: parsed JSON is the whole data.
             // The "mutation" flag is therefore there only for blank and failed runs.
             return o == Outcome::Json    ? kParsed
                    : o == Outcome::Empty ? Json{{"printers", Json::array()}, {"mutation", false}}
                    : o == Outcome::Text  ? Json{{"raw", "WARNING: something odd"}}
                                          : Json{{"error", kFailure}, {"mutation", false}};
         }},
        {"get_network_status", kNetwork,
         [](Outcome o) {
             Json n = o == Outcome::Json    ? kParsed
                      : o == Outcome::Empty ? Json{{"raw", ""}}
                      : o == Outcome::Text  ? Json{{"raw", "WARNING: something odd"}}
                                            : Json{{"error", kFailure}};
             return Json{{"network", n}, {"mutation", false}};
         }},
    };
    for (const auto& c : cases) {
        // Eight actions with four outcomes each make 32 runs.
        for (auto outcome : {Outcome::Json, Outcome::Empty, Outcome::Text, Outcome::Fails}) {
            PowerShellStandIn ps;
            script_answers(ps, c.pattern, outcome);
            auto result = local_agent_run(windows, c.action, "1.2.20").to_json();
            // `success` is true and the outer error null even when the script failed. The failure
            // text stands only inside `data`, so a caller has to look there.
            EXPECT_EQ(result, (Json{{"action", c.action},
                                    {"success", true},
                                    {"data", c.data(outcome)},
                                    {"error", nullptr}}))
                << c.action << " outcome " << static_cast<int>(outcome);
            auto calls = ps.invocations();
            // Exactly one script per action. ASSERT stops the test before `calls[0]` is read from
            // an empty list.
            ASSERT_EQ(calls.size(), 1u) << c.action;
            EXPECT_EQ(calls[0].program, "powershell");  // the agent never uses pwsh
        }
    }
}

// With only pwsh present the script can't start at all. The text then begins "powershell failed:
// ", as opposed to "powershell exit: " for a script that ran and returned an error.
TEST(LocalAgent, RunnerThatCannotStartIsReportedInsideTheAnswer) {
    PowerShellStandIn ps(PowerShellStandIn::Present::PwshOnly);
    auto result = local_agent_run(windows, "get_spooler_status", "1.2.20");
    EXPECT_TRUE(result.success);
    const auto& spooler = result.data["spooler"];
    EXPECT_TRUE(spooler["error"].get<std::string>().starts_with("powershell failed: ")) << spooler;
    EXPECT_EQ(spooler["status"], "unknown");
}

// Here a failed script makes the whole answer fail, with its text in the outer error, the opposite
// of the read-only actions.
TEST(LocalAgent, RepairsForEveryOutcome) {
    for (auto [action, pattern] :
         {std::pair{"restart_spooler", kRestart}, std::pair{"clear_print_queue", kClear}}) {
        struct Case {
            Outcome outcome;
            bool success;
            Json data;
            Json error;
        };
        // Parsed output replaces the data entirely and so carries no "mutation" flag; the other
        // three outcomes set it to true.
        const Case cases[] = {
            {Outcome::Json, true, kParsed, nullptr},
            {Outcome::Empty, true, {{"raw", ""}, {"mutation", true}}, nullptr},
            {Outcome::Text, true, {{"raw", "WARNING: something odd"}, {"mutation", true}}, nullptr},
            {Outcome::Fails, false, {{"mutation", true}}, kFailure},
        };
        for (const auto& c : cases) {
            PowerShellStandIn ps;
            script_answers(ps, pattern, c.outcome);
            EXPECT_EQ(local_agent_run_mutation(windows, action).to_json(),
                      (Json{{"action", action},
                            {"success", c.success},
                            {"data", c.data},
                            {"error", c.error}}))
                << action << " outcome " << static_cast<int>(c.outcome);
            // One start even after a failure: a repair isn't tried again.
            EXPECT_EQ(ps.invocations().size(), 1u);
        }
    }
}

// Names must match exactly. Another letter case, a trailing blank, an empty name and a piece of
// script are all refused, and so is a name that belongs to the other list.
TEST(LocalAgent, RefusesNamesOutsideEachList) {
    PowerShellStandIn ps;
    for (const char* name : {"restart_spooler", "clear_print_queue", "LIST_PRINTERS",
                             "list_printers ", "", "Get-Printer; Stop-Computer"})
        EXPECT_EQ(local_agent_run(windows, name, "1.2.20").to_json(),
                  (Json{{"action", name},
                        {"success", false},
                        {"data", Json::object()},
                        {"error", "Action not allowlisted"}}))
            << name;
    // A refused repair still carries "mutation": true, while a refused read-only action has empty
    // data.
    for (const char* name : {"list_printers", "Restart_Spooler", "get_pos_version"})
        EXPECT_EQ(local_agent_run_mutation(windows, name).to_json(),
                  (Json{{"action", name},
                        {"success", false},
                        {"data", {{"mutation", true}}},
                        {"error", "Mutation not allowlisted"}}))
            << name;
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(LocalAgent, FixedAnswersRunNoScript) {
    // No answer is scripted here, because these actions must not reach PowerShell.
    PowerShellStandIn ps;
    // The version differs from the one used in the other tests, which shows that it comes from the
    // caller's argument.
    const Json version = {{"version", "9.8.7"}, {"product", "Quorvane Desktop"}};
    const Json service = {
        {"pos", "running"},
        {"appVersion", "9.8.7"},
        {"sqlite", "local-first"},
        {"local_agent", "diagnostics_plus_manager_mutations"},
        {"mutation", false},
        {"note", "Cloud sync / SignalR detail is checked by server tools, not local agent"}};
    const Json last_print = {
        {"last_print", "unknown"},
        {"mutation", false},
        {"note", "No persistent local print audit store — use server error_reports if needed"}};
    // Two pairs of names share an answer, for the version and for the service status; the last
    // print has its own.
    const std::pair<const char*, Json> cases[] = {
        {"get_pos_version", version},          {"get_desktop_version", version},
        {"get_local_service_status", service}, {"get_local_app_status", service},
        {"get_last_print_status", last_print},
    };
    for (const auto& [action, data] : cases) {
        auto result = local_agent_run(windows, action, "9.8.7");
        EXPECT_TRUE(result.success) << action;
        EXPECT_EQ(result.data, data) << action;
    }
    EXPECT_TRUE(ps.invocations().empty());
}

// Both device actions ask cmd for the Windows version. Bytes that aren't valid UTF-8 turn the
// whole value into null; they aren't replaced one by one.
TEST(LocalAgent, WindowsVersionFromCmdIsStrictUtf8) {
    struct Case {
        std::optional<std::string> cmd_output;  // none: no cmd on PATH
        Json expected;
    };
    const Case cases[] = {
        {"\r\nMicrosoft Windows [Version 10.0.19045.3803]\r\n",
         "Microsoft Windows [Version 10.0.19045.3803]"},
        {"Microsoft Windows [S\xfcr\xfcm 10.0]\r\n", nullptr},  // an OEM code page, not UTF-8
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        // Without an output no cmd is written, which is the case of a machine where it can't be
        // found.
        if (c.cmd_output) {
            auto cmd = ps.dir() / "bin" / "cmd";
            // The output goes into a file that the script prints with `cat`, so its raw bytes and
            // line ends need no shell quoting.
            write_file(ps.dir() / "ver.txt", *c.cmd_output);
            // Exits non-zero on purpose: the exit code is not looked at.
            write_file(cmd, "#!/bin/sh\n[ \"$1 $2\" = \"/C ver\" ] && cat '" +
                                (ps.dir() / "ver.txt").string() + "'\nexit 3\n");
            // The script has to be executable, or it couldn't be started as a program.
            std::filesystem::permissions(cmd, std::filesystem::perms::owner_all);
        }
        for (const char* action : {"get_os_version", "get_device_info"}) {
            auto result = local_agent_run(windows, action, "1.2.20");
            EXPECT_EQ(result.data,
                      (Json{{"os", "windows"},
                            {"arch", "x86_64"},
                            {"windows_ver", c.expected},
                            {"appVersion", "1.2.20"},
                            {"mutation", false},
                            {"note", "Device identifier hash not included (PII-safe)"}}))
                << action;
        }
    }
}

// Without the setting the script asks for its default host. A set value lands between single
// quotes with its own quotes doubled, so it stays one string.
TEST(LocalAgent, DnsCheckHostIsASettingQuotedIntoTheScript) {
    struct Case {
        std::optional<std::string> setting;
        std::string in_script;
    };
    // In the last case `x'; Stop-Computer; '` becomes `x''; Stop-Computer; ''`, and the closing
    // quote makes three at the end. PowerShell reads that as a single odd host name, not as a
    // second command.
    const Case cases[] = {
        {std::nullopt, "Resolve-DnsName -Name 'www.microsoft.com' -Type A -DnsOnly"},
        {"localhost", "Resolve-DnsName -Name 'localhost' -Type A -DnsOnly"},
        {"x'; Stop-Computer; '", "Resolve-DnsName -Name 'x''; Stop-Computer; ''' -Type A"},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        // Set before the action runs and held until the end of this pass, so one case doesn't leak
        // into the next.
        ScopedEnv host(platform::kDnsCheckHostVariable, c.setting);
        ps.answer(
            kNetwork,
            R"({"hasDefaultRoute":true,"interfaceAlias":"Ethernet","dnsResolves":true,"note":"No public IP or PII included"})");
        auto result = local_agent_run(windows, "get_network_status", "1.2.20");
        EXPECT_EQ(result.data["network"]["interfaceAlias"], "Ethernet");
        auto calls = ps.invocations();
        ASSERT_EQ(calls.size(), 1u);
        // A plain text search, not a pattern, so dots and quotes in the expected piece need no
        // escapes.
        EXPECT_NE(calls[0].script.find(c.in_script), std::string::npos) << calls[0].script;
    }
}
