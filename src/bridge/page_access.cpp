// Which commands each station's page may call: the command groups, then the table of station ×
// group. A station's page calls only what its screens use; commands in no group (devices, driver
// installation, repairs beyond the console's, restarts, downloads, the update cache, the
// spare window commands, ...) are for the headless bridge alone.

#include "bridge/page_access.hpp"

#include <array>
#include <unordered_map>

namespace qrn {

namespace {

using Names = std::string_view[];

constexpr Names kStart = {"get_args", "get_device_mode"};
// The about block.
constexpr Names kStation = {"get_app_version"};
// The station link: proven through its host, paired with a code, following the hub's candidates.
// A customer display started on its own is the collection board, which joins the network too.
constexpr Names kLink = {"get_station_network_identity", "answer_station_challenge",
                         "check_station_hub", "pair_with_till", "save_hub_roster"};
// The sealed link: its host seals and opens every frame after the hub's welcome.
constexpr Names kSealedLink = {"open_station_link", "seal_station_frames", "open_station_frames",
                               "close_station_link"};
constexpr Names kStaff = {"get_staff_pin_status", "verify_staff_pin", "set_staff_pin"};
constexpr Names kSales = {"get_products", "create_order_local_first", "enqueue_print_job",
                          "save_order_service"};
constexpr Names kMenu = {"get_kitchen_setup"};
constexpr Names kPrinting = {"print_receipt", "mark_print_job_printed", "mark_print_job_failed"};
constexpr Names kQueues = {"list_pending_print_jobs", "print_test_page", "get_sync_queue_status",
                           "get_cloud_sync"};
constexpr Names kFloor = {"list_tables", "save_product", "save_table", "save_kitchen_setup",
                          "publish_catalogue"};
// The restaurant's one menu and floor, as heard on the station network.
constexpr Names kSharedMenu = {"get_catalogue", "apply_catalogue"};
constexpr Names kTickets = {"get_orders",
                            "update_order_status",
                            "list_pending_sync_items",
                            "list_order_services",
                            "add_order_lines",
                            "move_order_to_table",
                            "open_customer_display_window",
                            "open_customer_mini_display_window",
                            "toggle_fullscreen"};
constexpr Names kHub = {
    "start_local_websocket_server", "broadcast_order",      "broadcast_order_status_update",
    "create_pairing_code",          "list_paired_stations", "remove_paired_station",
    "set_hub_candidates",           "hand_over_hub",        "get_pairing_request",
    "answer_pairing_request",       "replace_station_key"};
// The till's Stations screen and the console read where the network stands.
constexpr Names kNetwork = {"get_local_ip_address", "get_station_network_status"};
// The owner of an order sounds when its dishes are ready; the kitchen when a ticket arrives.
constexpr Names kSound = {"play_notification_sound"};
constexpr Names kKitchen = {"start_kitchen_alarm", "stop_kitchen_alarm"};
// Card payments: the kiosk's only road, the till's beside cash.
constexpr Names kCard = {"process_terminal_payment", "teya_create_payment", "teya_get_payment"};
constexpr Names kKiosk = {"leave_kiosk"};
// Payments, corrections and refunds at the till; the cash-up on a till or the console.
constexpr Names kPayments = {"record_payment", "record_order_adjustment", "list_order_money"};
constexpr Names kCashUp = {"open_cash_day", "get_cash_up", "close_cash_day"};
constexpr Names kEditors = {"list_all_products", "update_product_availability", "delete_product",
                            "delete_table",      "list_sync_queue_items",       "trigger_sync_now",
                            "get_day_report"};
// The till's first start lists the printers it finds (CUPS queues, USB printers) to choose from.
constexpr Names kPrinterDiscovery = {"list_windows_printers", "scan_printer_ports"};
constexpr Names kPrinterSetup = {"scan_escpos_network_printers", "render_receipt_bytes",
                                 "open_cash_drawer"};
constexpr Names kDiagnostics = {"check_hardware_status",    "scan_hardware_devices",
                                "local_agent_list_actions", "local_agent_run",
                                "local_agent_run_mutation", "get_system_metrics"};

constexpr bool X = true, _ = false;
struct Row {
    CommandGroup group;
    std::array<bool, 6> stations;  // in the order of enum Station
};

// clang-format off
const Row kTable[] = {
    //                                      till tablet kitchen kiosk customer console
    {{"start",         kStart},            { X,   X,     X,      X,    X,       X }},
    {{"station",       kStation},          { X,   X,     X,      X,    _,       X }},
    {{"link",          kLink},             { X,   X,     X,      X,    X,       X }},
    {{"sealed link",   kSealedLink},       { X,   X,     X,      X,    X,       X }},
    {{"staff",         kStaff},            { X,   X,     _,      X,    _,       X }},
    {{"sales",         kSales},            { X,   X,     _,      X,    _,       _ }},
    {{"menu",          kMenu},             { X,   X,     _,      X,    _,       X }},
    {{"printing",      kPrinting},         { X,   X,     _,      X,    _,       X }},
    {{"queues",        kQueues},           { X,   X,     _,      _,    _,       X }},
    {{"floor",         kFloor},            { X,   X,     _,      _,    _,       X }},
    {{"shared menu",   kSharedMenu},       { X,   X,     _,      X,    _,       X }},
    {{"tickets",       kTickets},          { X,   X,     _,      _,    _,       _ }},
    {{"hub",           kHub},              { X,   _,     _,      _,    _,       _ }},
    {{"network",       kNetwork},          { X,   _,     _,      _,    _,       X }},
    {{"sound",         kSound},            { X,   X,     X,      _,    _,       _ }},
    {{"kitchen",       kKitchen},          { _,   _,     X,      _,    _,       _ }},
    {{"kiosk",         kKiosk},            { _,   _,     _,      X,    _,       _ }},
    {{"card",          kCard},             { X,   X,     _,      X,    _,       _ }},
    {{"payments",      kPayments},         { X,   X,     _,      _,    _,       _ }},
    {{"cash-up",       kCashUp},           { X,   _,     _,      _,    _,       X }},
    {{"editors",       kEditors},          { _,   _,     _,      _,    _,       X }},
    {{"printer list",  kPrinterDiscovery}, { X,   _,     _,      _,    _,       X }},
    {{"printer setup", kPrinterSetup},     { _,   _,     _,      _,    _,       X }},
    {{"diagnostics",   kDiagnostics},      { _,   _,     _,      _,    _,       X }},
};
// clang-format on

const auto kGroups = [] {
    std::array<CommandGroup, std::size(kTable)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kTable[i].group;
    return out;
}();

// Command name -> one bit per station that may call it.
const std::unordered_map<std::string_view, unsigned>& allowed() {
    static const auto map = [] {
        std::unordered_map<std::string_view, unsigned> out;
        for (const auto& row : kTable) {
            unsigned bits = 0;
            for (std::size_t s = 0; s < row.stations.size(); ++s)
                if (row.stations[s]) bits |= 1u << s;
            for (auto command : row.group.commands) out[command] |= bits;
        }
        return out;
    }();
    return map;
}

}  // namespace

Station station_for_mode(std::string_view mode) {
    if (mode == "pos") return Station::Till;
    if (mode == "tablet") return Station::Tablet;
    if (mode == "kitchen") return Station::Kitchen;
    if (mode == "kiosk") return Station::Kiosk;
    if (mode == "customer") return Station::CustomerDisplay;
    return Station::Console;
}

bool station_may_call(Station station, std::string_view command) {
    auto it = allowed().find(command);
    return it != allowed().end() && (it->second >> static_cast<unsigned>(station) & 1u) != 0;
}

std::string not_allowed_text(std::string_view command) {
    return "Not allowed on this station: " + std::string(command);
}

std::span<const CommandGroup> command_groups() { return kGroups; }

}  // namespace qrn
