// The command table: every command the page can call, in registration order. Each entry reads
// its arguments in parameter order (Call::arg / Call::optional_arg), takes the shared state it
// names, and hands them to one function of its module. Names that are not built yet are
// comments here, so the bridge answers "command X not found" for them.

#include "bridge/command.hpp"

#include "app/app_utils.hpp"
#include "app/station_package.hpp"

namespace qrn {

namespace {

[[maybe_unused]] constexpr auto Main = RunOn::MainThread;
[[maybe_unused]] constexpr auto Task = RunOn::Task;

const Command kCommands[] = {
    // get_products: not built yet
    // get_product_by_id: not built yet
    // update_product_availability: not built yet
    // sync_products_from_backend: not built yet
    // get_orders: not built yet
    // create_order_local_first: not built yet
    // create_reservation_local_first: not built yet
    // update_order_status: not built yet
    // sync_with_wordpress: not built yet
    // get_kitchen_orders: not built yet
    // play_notification_sound: not built yet
    // start_kitchen_alarm: not built yet
    // stop_kitchen_alarm: not built yet
    // trigger_sync_now: not built yet
    // get_sync_queue_size: not built yet
    // get_sync_queue_status: not built yet
    // list_pending_sync_items: not built yet
    // mark_sync_item_synced: not built yet
    // mark_sync_item_failed: not built yet
    // mark_sync_entity_synced: not built yet
    // enqueue_print_job: not built yet
    // list_pending_print_jobs: not built yet
    // mark_print_job_printed: not built yet
    // mark_print_job_failed: not built yet
    {"get_args", Task, [](Call&) -> Result<Json> { return get_args(); }},
    {"get_device_mode", Task, [](Call&) -> Result<Json> { return get_device_mode(); }},
    {"get_station_package", Task,
     [](Call&) -> Result<Json> { return load_station_package().to_json(); }},
    // ensure_station_shortcuts: not built yet
    // print_receipt: not built yet
    // open_cash_drawer: not built yet
    // print_test_page: not built yet
    // reset_printer_cache: not built yet
    // list_windows_printers: not built yet
    // scan_escpos_network_printers: not built yet
    // check_hardware_status: not built yet
    // local_agent_run: not built yet
    // local_agent_run_mutation: not built yet
    // local_agent_list_actions: not built yet
    // scan_barcode: not built yet
    // read_card: not built yet
    // read_scale_weight: not built yet
    // start_continuous_barcode_scanning: not built yet
    // print_barcode: not built yet
    // print_label: not built yet
    // scan_hardware_devices: not built yet
    // install_hardware_driver: not built yet
    // auto_install_all_drivers: not built yet
    // get_device_recommendations: not built yet
    // check_driver_status: not built yet
    // scan_printer_ports: not built yet
    // process_terminal_payment: not built yet
    // teya_create_payment: not built yet
    // teya_get_payment: not built yet
    // send_serial_command: not built yet
    // read_serial_response: not built yet
    // send_usb_command: not built yet
    // read_usb_response: not built yet
    // open_serial_port: not built yet
    // close_serial_port: not built yet
    {"get_app_version", Task, [](Call&) -> Result<Json> { return get_app_version(); }},
    // get_system_metrics: not built yet
    {"download_file", Task, [](Call& c) -> Result<Json> {
         return download_file(QRN_TRY(c.arg<std::string>("url")));
     }},
    // close_window: not built yet
    // toggle_fullscreen: not built yet
    // exit_fullscreen: not built yet
    // enter_fullscreen: not built yet
    // open_customer_display_window: not built yet
    // open_customer_mini_display_window: not built yet
    // move_window_to_secondary_monitor: not built yet
    // list_monitors: not built yet
    // start_local_websocket_server: not built yet
    // get_local_ip_address: not built yet
    // broadcast_order: not built yet
    // broadcast_order_status_update: not built yet
    {"read_hot_update_file", Task, [](Call& c) -> Result<Json> {
         return read_hot_update_file(update_cache_dir(), QRN_TRY(c.arg<std::string>("path")));
     }},
    {"check_hot_update_file_exists", Task, [](Call& c) -> Result<Json> {
         return check_hot_update_file_exists(update_cache_dir(), QRN_TRY(c.arg<std::string>("path")));
     }},
    {"restart_app", Task, [](Call&) -> Result<Json> { return restart_app(); }},
    {"open_url_prefer_opera", Main, [](Call& c) -> Result<Json> {
         return open_url_prefer_opera(QRN_TRY(c.arg<std::string>("url")));
     }},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace qrn
