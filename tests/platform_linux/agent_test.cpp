// The local agent on the Linux road, every action against a private CUPS scheduler holding a
// stopped queue with two jobs waiting and an idle one; then the same agent on a machine where no
// scheduler answers.

#include "platform/linux/agent.hpp"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/local_agent.hpp"
#include "platform/linux/cups.hpp"
#include "platform/linux/machine.hpp"
#include "support/private_cups.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace qrn::platform::linux_road;

namespace {

// One row of an action table: the action to run and the check its answer must pass. The check gets
// the answer as a whole, so the payload sits under its "data" key, beside "action", "success" and
// "error".
struct Case {
    const char* action;
    std::function<void(const Json& data)> check;
};

// Each action's answer, read or repair.
void run_table(platform::AgentActions& agent, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The two repairs go through local_agent_run_mutation and the other actions through the
        // read call, which also takes the app version that the version and OS checks expect back.
        // A further repair has to be named here too, or it is run as a read. The string_view makes
        // == compare characters instead of pointers.
        const bool repair = std::string_view(c.action) == "restart_spooler" ||
                            std::string_view(c.action) == "clear_print_queue";
        auto result = repair ? local_agent_run_mutation(agent, c.action)
                             : local_agent_run(agent, c.action, "1.2.20");
        auto json = result.to_json();
        EXPECT_EQ(json["action"], c.action);
        c.check(json);
    }
}

// Keeps the list's order and length: an item without the key adds a null, so a missing field shows
// up as a mismatch instead of a shorter array.
Json names_of(const Json& list, const char* key) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(item.value(key, Json()));
    return out;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this function, so the
// test that called it goes on.
void submit(const std::string& queue, const std::string& title, const std::string& file) {
    // Server and port come from libcups's current settings, so the job goes to the scheduler those
    // settings name. The connect waits at most 5000 ms.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    ASSERT_NE(http, nullptr);
    // cupsPrintFile2 gives the new job's id, or 0 when it fails. EXPECT and not ASSERT, so that
    // the connection is still closed.
    EXPECT_GT(cupsPrintFile2(http, queue.c_str(), file.c_str(), title.c_str(), 0, nullptr), 0)
        << cupsLastErrorString();
    httpClose(http);
}

}  // namespace

// One agent serves both halves, so printers it kept from the live scheduler would show up in the
// second. The inner block ends the PrivateCups object's life before that half starts, while dir
// stays for both.
TEST(LinuxAgent, EveryActionAnswersFromCupsAndTheMachine) {
    LinuxAgent agent;
    TempDir dir;
    {
        PrivateCups cups;
        ASSERT_TRUE(cups.running()) << cups.log();
        ScopedEnv dns(platform::kDnsCheckHostVariable, "localhost");
        ASSERT_TRUE(add_raw_queue("Bar", "socket://127.0.0.1:9", "Bar printer"));
        ASSERT_TRUE(add_raw_queue("Kitchen", "socket://127.0.0.1:9", "Kitchen printer"));
        // Stopped before the jobs arrive: a running queue would start sending them, and the count
        // of two below could not be relied on.
        cups.stop("Kitchen");
        write_file(dir.path() / "ticket.bin", "\x1b@TICKET\n");
        submit("Kitchen", "Table 4", (dir.path() / "ticket.bin").string());
        submit("Kitchen", "Table 7", (dir.path() / "ticket.bin").string());

        const auto release = read_os_release();
        // The later checks index by this order: printers[0] is Bar, with no jobs, and printers[1]
        // is Kitchen.
        const Json printers_seen = Json::array({"Bar", "Kitchen"});
        auto printer_list = [&](const Json& r) {
            EXPECT_EQ(names_of(r["data"]["printers"], "Name"), printers_seen);
            EXPECT_EQ(r["data"]["printers"][1]["PrinterStatus"], "stopped");
            EXPECT_EQ(r["data"]["printers"][1]["DriverName"], "Local Raw Printer");
            EXPECT_EQ(r["data"]["mutation"], false);
        };
        auto printer_status = [&](const Json& r) {
            printer_list(r);
            EXPECT_EQ(r["data"]["note"], "Status from CUPS; queue depth not cleared or mutated");
        };
        auto os = [&](const Json& r) {
            EXPECT_EQ(r["data"]["os"], "linux");
            EXPECT_EQ(r["data"]["arch"], machine_arch());
            EXPECT_EQ(r["data"]["windows_ver"], nullptr);
            EXPECT_TRUE(r["data"]["linux_ver"].get<std::string>().ends_with(", kernel " +
                                                                            kernel_release()));
            EXPECT_EQ(r["data"]["appVersion"], "1.2.20");
        };
        auto version = [](const Json& r) {
            EXPECT_EQ(r["data"], (Json{{"version", "1.2.20"}, {"product", "Quorvane Desktop"}}));
        };
        auto service = [](const Json& r) { EXPECT_EQ(r["data"]["pos"], "running"); };
        // The rows run in order against one scheduler. The reads need Kitchen stopped with its two
        // jobs, so both repairs come after them, and the last row reads the queues once more to
        // see what the repairs did.
        run_table(
            agent,
            {
                {"get_pos_version", version},
                {"get_desktop_version", version},
                {"get_os_version", os},
                {"get_device_info", os},
                {"list_printers", printer_list},
                {"get_printer_info", printer_list},
                {"get_printer_status", printer_status},
                {"get_printer_connection", printer_status},
                {"get_printer_driver",
                 [](const Json& r) {
                     EXPECT_EQ(names_of(r["data"]["drivers"], "Name"),
                               Json::array({"Local Raw Printer"}));
                 }},
                {"get_spooler_status",
                 [](const Json& r) {
                     // Whole objects are compared, so startType has to be present and null; an
                     // answer without the key would fail.
                     EXPECT_EQ(
                         r["data"]["spooler"],
                         (Json{{"name", "cups"}, {"status", "Running"}, {"startType", nullptr}}));
                     EXPECT_EQ(r["data"]["canRestart"], true);
                 }},
                {"get_print_queue_status",
                 [](const Json& r) {
                     const auto& kitchen = r["data"]["printers"][1];
                     EXPECT_EQ(kitchen["name"], "Kitchen");
                     EXPECT_EQ(kitchen["jobCount"], 2);
                     EXPECT_EQ(names_of(kitchen["jobs"], "document"),
                               Json::array({"Table 4", "Table 7"}));
                     EXPECT_EQ(kitchen["jobs"][0]["status"], "pending");
                     EXPECT_EQ(r["data"]["printers"][0]["jobCount"], 0);
                 }},
                {"get_network_status",
                 [](const Json& r) {
                     // Asked of the machine at check time, so the row holds with or without a
                     // default route; with none, interfaceAlias must be null.
                     const auto route = default_route_interface();
                     EXPECT_EQ(r["data"]["network"]["hasDefaultRoute"], route.has_value());
                     EXPECT_EQ(r["data"]["network"]["interfaceAlias"],
                               route ? Json(*route) : Json());
                     EXPECT_EQ(r["data"]["network"]["dnsResolves"], true);
                 }},
                {"get_local_service_status", service},
                {"get_local_app_status", service},
                {"get_last_print_status",
                 [](const Json& r) { EXPECT_EQ(r["data"]["last_print"], "unknown"); }},
                {"clear_print_queue",
                 [](const Json& r) {
                     EXPECT_EQ(r["success"], true);
                     EXPECT_EQ(r["data"], (Json{{"removedJobs", 2},
                                                {"mutation", true},
                                                {"action", "clear_print_queue"}}));
                 }},
                {"restart_spooler",
                 [](const Json& r) {
                     EXPECT_EQ(r["success"], true);
                     // Kitchen alone was stopped, so Bar must not be listed. The row before has
                     // emptied the queue, so resuming it leaves no ticket to send to port 9.
                     EXPECT_EQ(r["data"]["resumedQueues"], Json::array({"Kitchen"}));
                     EXPECT_TRUE(r["data"].contains("resolverCache"));
                 }},
                {"get_print_queue_status",
                 [](const Json& r) {
                     EXPECT_EQ(r["data"]["printers"][1]["printerStatus"], "idle");
                     EXPECT_EQ(r["data"]["printers"][1]["jobCount"], 0);
                 }},
            });
    }

    // No scheduler answers: the reads say so inside their answers, the repairs fail.
    ScopedEnv nowhere("CUPS_SERVER", (dir.path() / "no-cups.sock").string());
    // A null server makes libcups forget the one it remembers and read CUPS_SERVER again; without
    // this the calls below could still use the earlier address.
    cupsSetServer(nullptr);
    const std::string absent =
        "cannot reach the CUPS scheduler at " + (dir.path() / "no-cups.sock").string();
    // A failed repair still reports mutation true, which marks the kind of action and not a change
    // made; success is what tells them apart. The error puts a prefix of its own before the
    // connection message.
    auto repair_fails = [&](const Json& r) {
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["data"], (Json{{"mutation", true}}));
        EXPECT_EQ(r["error"], "no CUPS scheduler answers on this system: " + absent);
    };
    run_table(agent,
              {
                  {"list_printers",
                   [&](const Json& r) {
                       // The printers field turns from an array into an object here, with the
                       // error beside an empty list.
                       EXPECT_EQ(r["data"]["printers"],
                                 (Json{{"error", absent}, {"printers", Json::array()}}));
                   }},
                  {"get_printer_driver",
                   [&](const Json& r) {
                       EXPECT_EQ(r["data"]["drivers"],
                                 (Json{{"error", absent}, {"drivers", Json::array()}}));
                   }},
                  {"get_spooler_status",
                   [&](const Json& r) {
                       EXPECT_EQ(
                           r["data"]["spooler"],
                           (Json{{"error", "no CUPS scheduler answers on this system: " + absent},
                                 {"status", "unknown"}}));
                   }},
                  {"get_print_queue_status",
                   [&](const Json& r) {
                       // Here the error takes the place of the whole payload: there is no printers
                       // key at all, unlike in list_printers.
                       EXPECT_EQ(r["data"], (Json{{"error", absent}, {"mutation", false}}));
                   }},
                  {"restart_spooler", repair_fails},
                  {"clear_print_queue", repair_fails},
              });
}
