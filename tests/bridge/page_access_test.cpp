// The commands each station's page may call, and the dispatcher refusing the rest before they run.

#include "bridge/page_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>

#include "bridge/dispatcher.hpp"

using namespace qrn;

namespace {

constexpr Station kAll[] = {Station::Till,  Station::Tablet,          Station::Kitchen,
                            Station::Kiosk, Station::CustomerDisplay, Station::Console};

}  // namespace

TEST(PageAccess, StationsCallWhatTheirScreensUse) {
    struct Case {
        const char* mode;
        const char* command;
        bool allowed;
    } cases[] = {
        // Every page starts the same way; the customer display does nothing else.
        {"customer", "get_device_mode", true},
        {"customer", "get_app_version", false},
        {"customer", "get_orders", false},
        // The kiosk takes card payments and stores its orders; it cannot run the host.
        {"kiosk", "teya_create_payment", true},
        {"kiosk", "leave_kiosk", true},
        {"kiosk", "create_order_local_first", true},
        {"kiosk", "verify_staff_pin", true},
        {"kiosk", "restart_app", false},
        {"kiosk", "install_hardware_driver", false},
        {"kiosk", "local_agent_run_mutation", false},
        {"kiosk", "send_serial_command", false},
        {"kiosk", "get_orders", false},
        {"kiosk", "close_window", false},
        {"kiosk", "exit_fullscreen", false},
        {"kiosk", "download_file", false},
        // The till runs the station network and drives the customer windows.
        {"pos", "start_local_websocket_server", true},
        {"pos", "create_pairing_code", true},
        {"pos", "open_customer_display_window", true},
        {"pos", "teya_create_payment", true},  // the till takes cards too
        {"pos", "leave_kiosk", false},
        {"kitchen", "record_payment", false},
        {"manager", "close_cash_day", true},
        {"pos", "local_agent_run", false},
        {"tablet", "get_orders", true},
        {"tablet", "broadcast_order", false},
        {"tablet", "create_pairing_code", false},
        {"kitchen", "start_kitchen_alarm", true},
        {"kitchen", "pair_with_till", true},
        {"kitchen", "update_order_status", false},
        {"kitchen", "verify_staff_pin", false},
        // Any other mode is the manager console: repairs and printers, never payments.
        {"manager", "local_agent_run_mutation", true},
        {"manager", "get_station_network_status", true},
        {"", "list_all_products", true},
        {"anything", "set_staff_pin", true},
        {"manager", "leave_kiosk", false},
        {"manager", "restart_app", false},
        {"manager", "read_hot_update_file", false},
        // Names that are no command are nobody's.
        {"pos", "get_orders ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(station_may_call(station_for_mode(c.mode), c.command), c.allowed)
            << c.mode << " " << c.command;
}

TEST(PageAccess, GroupsNameRealCommandsOnceEach) {
    std::set<std::string_view> table;
    for (const auto& c : command_table()) table.insert(c.name);
    std::map<std::string_view, std::string_view> group_of;
    for (const auto& group : command_groups())
        for (auto command : group.commands) {
            EXPECT_TRUE(table.contains(command)) << group.name << ": " << command;
            auto [it, fresh] = group_of.emplace(command, group.name);
            EXPECT_TRUE(fresh) << command << " in " << it->second << " and " << group.name;
        }
    // The station network commands every joining station's screens use (a customer display
    // started alone is the collection board, which joins too).
    for (auto station : kAll)
        for (auto command : {"get_station_network_identity", "answer_station_challenge",
                             "check_station_hub", "pair_with_till", "save_hub_roster",
                             "open_station_link", "seal_station_frames", "open_station_frames",
                             "close_station_link"})
            EXPECT_TRUE(station_may_call(station, command)) << command;
    for (auto station : kAll) EXPECT_TRUE(station_may_call(station, "get_args"));
}

TEST(PageAccess, TheDispatcherRefusesBeforeTheCommandRuns) {
    std::atomic<int> ran{0};
    static std::atomic<int>* counter = nullptr;
    counter = &ran;
    const Command probe[] = {
        {"count", RunOn::Task,
         [](Call&) -> Result<Json> {
             ++*counter;
             return nullptr;
         }},
        {"read_only", RunOn::MainThread, [](Call&) -> Result<Json> { return "read"; }},
    };
    Runtime runtime{1, 2};
    StateRegistry states;
    Dispatcher dispatcher{probe, states, runtime};
    dispatcher.set_gate([](std::string_view command, const std::string& window) -> Result<void> {
        if (command == "read_only" && window == "main") return {};
        return fail(not_allowed_text(command));
    });

    EXPECT_EQ(dispatcher.call_inline("count", Json::object(), "main").error(),
              "Not allowed on this station: count");
    std::promise<Result<std::string>> text;
    dispatcher.dispatch_text("count", Json::object(), "main",
                             [&](Result<std::string> r) { text.set_value(r); });
    EXPECT_EQ(text.get_future().get().error(), "Not allowed on this station: count");
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(*dispatcher.call_inline("read_only", Json::object(), "main"), "read");
    EXPECT_EQ(dispatcher.call_inline("read_only", Json::object(), "customer-display").error(),
              "Not allowed on this station: read_only");
    // A name that is no command is still answered as one.
    EXPECT_EQ(dispatcher.call_inline("nope", Json::object(), "main").error(),
              "command nope not found");
}
