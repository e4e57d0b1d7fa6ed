// The command table: every command the page can call, in registration order. Each entry reads
// its arguments in parameter order (Call::arg / Call::optional_arg), takes the shared state it
// names, and hands them to one function of its module. Names that are not built yet are
// comments here, so the bridge answers "command X not found" for them.

#include "app/app_state.hpp"
#include "app/app_utils.hpp"
#include "app/staff_pin.hpp"
#include "app/station_package.hpp"
#include "app/station_shortcuts.hpp"
#include "bridge/command.hpp"
#include "diagnostics/local_agent.hpp"
#include "diagnostics/sounds.hpp"
#include "diagnostics/system_metrics.hpp"
#include "driver_manager/hardware_status.hpp"
#include "driver_manager/install.hpp"
#include "driver_manager/scan.hpp"
#include "hardware/input_devices.hpp"
#include "hardware/raw_io.hpp"
#include "payments/terminal.hpp"
#include "payments/teya.hpp"
#include "platform/agent_actions.hpp"
#include "platform/device_source.hpp"
#include "platform/printer_spooler.hpp"
#include "platform/shortcut_writer.hpp"
#include "platform/system_probe.hpp"
#include "platform/tone_output.hpp"
#include "printing/cash_drawer.hpp"
#include "printing/discovery.hpp"
#include "printing/labels.hpp"
#include "printing/printer_output.hpp"
#include "printing/test_page.hpp"
#include "shell/windows.hpp"
#include "store/catalogue.hpp"
#include "store/day_report.hpp"
#include "store/kitchen.hpp"
#include "store/orders.hpp"
#include "store/payments.hpp"
#include "store/print_jobs.hpp"
#include "store/products.hpp"
#include "store/reservations.hpp"
#include "store/tables.hpp"
#include "sync/queue.hpp"
#include "sync/wordpress.hpp"
#include "sync/worker.hpp"
#include "websocket_server/broadcast.hpp"
#include "websocket_server/listener.hpp"
#include "websocket_server/station_commands.hpp"

namespace qrn {

namespace {

// Short names for the lanes, so that a row stays readable. maybe_unused keeps the build free of
// warnings if the last row on a lane is removed.
[[maybe_unused]] constexpr auto Main = RunOn::MainThread;
[[maybe_unused]] constexpr auto Task = RunOn::Task;
[[maybe_unused]] constexpr auto Outbound = RunOn::Outbound;

// Barcodes and labels go to the label printer through the road's spooler.
LabelTransport label_transport(std::shared_ptr<platform::PrinterSpooler> spooler) {
    // The spooler is captured by value as a shared pointer, so the returned function keeps it
    // alive for as long as the function itself exists. A reference to the parameter would dangle
    // once label_transport returns. The printer's name is all that is passed on from the
    // LabelPrinter.
    return [spooler](const LabelPrinter& printer, const Bytes& bytes) {
        return spooler->print_label(printer.name, bytes);
    };
}

// A row is filled by position: name, lane, run and, for some, run_text. The lambdas capture
// nothing, which is what lets them become the plain function pointers Command holds; a body that
// needs something must get it through its Call. A row with three entries, such as get_products,
// leaves run_text null, while get_orders gives four and so has the text road too.
const Command kCommands[] = {
    {"get_products", Task,
     [](Call& c) -> Result<Json> {
         // QRN_TRY hands back the value or ends the body with the error, so the store is not
         // called when the database state cannot be had.
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::get_products(*db);
     }},
    {"get_product_by_id", Task,
     [](Call& c) -> Result<Json> {
         // State comes before arguments here: if both the database and productId are missing, the
         // caller hears about the database.
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("productId"));
         return store::get_product_by_id(*db, id);
     }},
    {"update_product_availability", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("productId"));
         // A required flag: leaving it out is an error, not a silent false, so a product is not
         // switched off by a forgotten key.
         auto available = QRN_TRY(c.arg<bool>("isAvailable"));
         return store::update_product_availability(*db, id, available);
     }},
    {"sync_products_from_backend", Task,
     [](Call& c) -> Result<Json> {
         // The database is asked for and then dropped, since the function takes no arguments. The
         // lookup still matters: without a registered database the command fails here.
         QRN_TRY(c.state<store::Database>("db"));
         return store::sync_products_from_backend();
     }},
    {"get_orders", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::get_orders(*db);
     },
     [](Call& c) -> Result<std::string> {
         // The text road repeats the lookups of the road above. A change to one must be made in
         // the other, or the same call would succeed or fail depending on the transport.
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::get_orders_text(*db);
     }},
    {"create_order_local_first", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Reading into store::Order happens before the store is touched, so an order that cannot
         // be read creates nothing. The value is then moved, and must not be used after the call.
         auto order = QRN_TRY(c.arg<store::Order>("order"));
         return store::create_order_local_first(*db, std::move(order));
     }},
    {"create_reservation_local_first", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto reservation = QRN_TRY(c.arg<store::Reservation>("reservation"));
         // The inner QRN_TRY unwraps the store's own result type, and Json(...) turns that value
         // into the document this body must return. An error skips the conversion.
         return Json(QRN_TRY(store::create_reservation_local_first(*db, std::move(reservation))));
     }},
    {"update_order_status", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("orderId"));
         // The status is read as plain text; this row does not check which words are allowed.
         auto status = QRN_TRY(c.arg<std::string>("status"));
         return store::update_order_status(*db, id, status);
     }},
    {"sync_with_wordpress", Outbound,
     [](Call& c) -> Result<Json> {
         // This command uses no shared state, so the first possible error is about url. A call
         // with no arguments at all gets "invalid args `url` for command `sync_with_wordpress`:
         // command sync_with_wordpress missing required key url", and the other two are not looked
         // at.
         auto url = QRN_TRY(c.arg<std::string>("url"));
         auto user = QRN_TRY(c.arg<std::string>("username"));
         auto password = QRN_TRY(c.arg<std::string>("password"));
         return Json(QRN_TRY(sync::sync_with_wordpress(url, user, password)));
     }},
    {"get_kitchen_orders", Task,
     [](Call& c) -> Result<Json> {
         // "state" means AppState here but WebSocketState in the station rows below, so the type
         // in the angle brackets matters as much as the key. Copying this line into another row
         // needs both checked.
         auto state = QRN_TRY(c.state<AppState>("state"));
         return store::get_kitchen_orders(state->order_cache);
     }},
    {"play_notification_sound", Task,
     [](Call& c) -> Result<Json> {
         // The state is looked up and dereferenced in one expression; a failed lookup returns
         // first, so the dereference is not reached without a value.
         return play_notification_sound(*QRN_TRY(c.state<platform::ToneOutput>("tones")));
     }},
    {"start_kitchen_alarm", Task,
     [](Call& c) -> Result<Json> {
         // The alarm and the tones are handed over as shared pointers, so the function can hold on
         // to them after this call has returned. The runtime goes by reference and is not kept
         // alive that way.
         auto alarm = QRN_TRY(c.state<KitchenAlarmState>("alarm"));
         auto tones = QRN_TRY(c.state<platform::ToneOutput>("tones"));
         auto runtime = QRN_TRY(c.state<Runtime>("runtime"));
         return start_kitchen_alarm(alarm, tones, *runtime);
     }},
    {"stop_kitchen_alarm", Task,
     [](Call& c) -> Result<Json> {
         // Asks for the same "alarm" state as start_kitchen_alarm; stopping works through that
         // shared object, not through a handle the page has to keep.
         return stop_kitchen_alarm(*QRN_TRY(c.state<KitchenAlarmState>("alarm")));
     }},
    {"trigger_sync_now", Outbound,
     [](Call& c) -> Result<Json> {
         // On the outbound lane, unlike the queue rows that follow, which just work with the local
         // database and run as ordinary tasks.
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return sync::trigger_sync_now(*db);
     }},
    {"get_sync_queue_size", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return sync::get_sync_queue_size(*db);
     }},
    {"get_sync_queue_status", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return sync::get_sync_queue_status(*db);
     }},
    {"list_pending_sync_items", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Absent and null both arrive as an empty optional, which is passed on as it is: the
         // default limit is chosen by the function, not here. A limit that is present but cannot
         // be read as an integer still ends the call.
         auto limit = QRN_TRY(c.optional_arg<std::int64_t>("limit"));
         return sync::list_pending_sync_items(*db, limit);
     },
     [](Call& c) -> Result<std::string> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Must read the limit exactly as the road above does, so that both roads list the same
         // items for the same call.
         auto limit = QRN_TRY(c.optional_arg<std::int64_t>("limit"));
         return sync::list_pending_sync_items_text(*db, limit);
     }},
    {"mark_sync_item_synced", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // This id names one queue item; mark_sync_entity_synced takes an entityId instead, and
         // the two are not interchangeable.
         auto id = QRN_TRY(c.arg<std::string>("id"));
         return sync::mark_sync_item_synced(*db, id);
     }},
    {"mark_sync_item_failed", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("id"));
         // The error text is required, so an item cannot be marked as failed through this command
         // without saying why.
         auto error = QRN_TRY(c.arg<std::string>("error"));
         return sync::mark_sync_item_failed(*db, id, error);
     }},
    {"mark_sync_entity_synced", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("entityId"));
         // The type may be left out; the function then receives an empty optional and decides what
         // that covers.
         auto type = QRN_TRY(c.optional_arg<std::string>("entityType"));
         return sync::mark_sync_entity_synced(*db, id, type);
     }},
    {"enqueue_print_job", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // The required payload is read after the two optional values because errors follow
         // parameter order: with orderId and payload both missing, orderId is the one reported.
         auto order_id = QRN_TRY(c.arg<std::string>("orderId"));
         auto number = QRN_TRY(c.optional_arg<std::string>("orderNumber"));
         auto tmpl = QRN_TRY(c.optional_arg<std::string>("template"));
         // The payload is a string to this row, so a page with a structured document has to turn
         // it into text before the call.
         auto payload = QRN_TRY(c.arg<std::string>("payload"));
         return Json(QRN_TRY(store::enqueue_print_job(*db, order_id, number, tmpl, payload)));
     }},
    {"list_pending_print_jobs", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // The same contract as the sync list's limit: an empty optional goes through and the
         // store picks the default.
         auto limit = QRN_TRY(c.optional_arg<std::int64_t>("limit"));
         return store::list_pending_print_jobs(*db, limit);
     }},
    {"mark_print_job_printed", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("id"));
         return store::mark_print_job_printed(*db, id);
     }},
    {"mark_print_job_failed", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("id"));
         // Read before the store is called, so a call without a reason leaves the job as it was.
         auto error = QRN_TRY(c.arg<std::string>("error"));
         return store::mark_print_job_failed(*db, id, error);
     }},
    {"get_args", Task, [](Call&) -> Result<Json> { return get_args(); }},
    {"get_device_mode", Task, [](Call&) -> Result<Json> { return get_device_mode(); }},
    {"get_station_package", Task,
     [](Call&) -> Result<Json> { return load_station_package().to_json(); }},
    {"ensure_station_shortcuts", Task,
     [](Call& c) -> Result<Json> {
         // The lookup's shared pointer is dereferenced because the function takes the writer by
         // reference; the executable's path is found by the host, so the page cannot choose what
         // the launchers start.
         return ensure_station_shortcuts(*QRN_TRY(c.state<platform::ShortcutWriter>("shortcuts")));
     }},
    {"print_receipt", Task,
     [](Call& c) -> Result<Json> {
         auto spooler = QRN_TRY(c.state<platform::PrinterSpooler>("spooler"));
         auto cache = QRN_TRY(c.state<PrinterCache>("printer_cache"));
         // The order is taken as raw JSON, not as store::Order, so this row drops no field and
         // checks none before the receipt code sees it.
         auto order = QRN_TRY(c.arg<Json>("orderData"));
         auto port = QRN_TRY(c.optional_arg<std::string>("printerPort"));
         // Two checks are nested. The inner one fails if codePage is present but is not a string,
         // with the usual "invalid args" text; the outer one fails if code_page_argument refuses
         // the value, with that function's own text.
         auto page = QRN_TRY(code_page_argument(QRN_TRY(c.optional_arg<std::string>("codePage"))));
         return print_receipt(*spooler, *cache, order, port, page);
     }},
    {"open_cash_drawer", Task,
     [](Call& c) -> Result<Json> {
         auto spooler = QRN_TRY(c.state<platform::PrinterSpooler>("spooler"));
         // The same "printer_cache" state that print_receipt gets and reset_printer_cache is
         // handed, so the three commands work on one cache.
         auto cache = QRN_TRY(c.state<PrinterCache>("printer_cache"));
         auto port = QRN_TRY(c.optional_arg<std::string>("printerPort"));
         return open_cash_drawer(*spooler, *cache, port);
     }},
    {"print_test_page", Task,
     [](Call& c) -> Result<Json> {
         auto spooler = QRN_TRY(c.state<platform::PrinterSpooler>("spooler"));
         auto port = QRN_TRY(c.optional_arg<std::string>("printerPort"));
         // Starts from the defaults of TestPageOptions, and what the caller gives is laid over
         // them.
         TestPageOptions options;
         options.code_page =
             QRN_TRY(code_page_argument(QRN_TRY(c.optional_arg<std::string>("codePage"))));
         // The test is whether "lines" was given, not whether it holds anything: an empty array
         // still goes through test_page_lines, while absent or null keeps the default lines.
         if (auto lines = QRN_TRY(c.optional_arg<Json>("lines")))
             options.lines = QRN_TRY(test_page_lines(*lines));
         return print_test_page(*spooler, port, options);
     }},
    {"reset_printer_cache", Main,
     [](Call& c) -> Result<Json> {
         // Runs inside the dispatcher, so whatever reset_printer_cache does has to stay short;
         // slow work added there would hold up other commands.
         auto cache = QRN_TRY(c.state<PrinterCache>("printer_cache"));
         return reset_printer_cache(*cache);
     }},
    {"list_windows_printers", Task,
     [](Call& c) -> Result<Json> {
         return list_windows_printers(*QRN_TRY(c.state<platform::PrinterSpooler>("spooler")));
     }},
    {"scan_escpos_network_printers", Task,
     [](Call&) -> Result<Json> { return scan_escpos_network_printers(); }},
    {"check_hardware_status", Task,
     [](Call& c) -> Result<Json> {
         // This "devices" is a platform::DeviceSource. The raw USB rows use the same key with
         // UsbDevices, so the type has to be stated correctly.
         auto devices = QRN_TRY(c.state<platform::DeviceSource>("devices"));
         return check_hardware_status(*devices, QRN_TRY(c.optional_arg<bool>("full")));
     }},
    {"local_agent_run", Task,
     [](Call& c) -> Result<Json> {
         auto agent = QRN_TRY(c.state<platform::AgentActions>("agent"));
         // The application's version is supplied by the host, not by the page, and the agent's
         // report becomes JSON as the last step.
         return local_agent_run(*agent, QRN_TRY(c.arg<std::string>("action")), kAppVersion)
             .to_json();
     }},
    {"local_agent_run_mutation", Task,
     [](Call& c) -> Result<Json> {
         auto agent = QRN_TRY(c.state<platform::AgentActions>("agent"));
         // Takes an action name as local_agent_run does, but hands it to a separate function. A
         // page has to pick this command by name to reach that function.
         return local_agent_run_mutation(*agent, QRN_TRY(c.arg<std::string>("action"))).to_json();
     }},
    {"local_agent_list_actions", Main,
     [](Call&) -> Result<Json> { return local_agent_list_actions(); }},
    {"scan_barcode", Task,
     [](Call& c) -> Result<Json> { return scan_barcode(*QRN_TRY(c.state<HidBackend>("hid"))); }},
    {"read_card", Task,
     [](Call& c) -> Result<Json> { return read_card(*QRN_TRY(c.state<HidBackend>("hid"))); }},
    {"read_scale_weight", Task, [](Call&) -> Result<Json> { return read_scale_weight(); }},
    {"start_continuous_barcode_scanning", Task,
     [](Call& c) -> Result<Json> {
         // The scanners are shared state, so the object that start() works on outlives this call.
         return QRN_TRY(c.state<ContinuousScanners>("scanners"))->start();
     }},
    {"print_barcode", Task,
     [](Call& c) -> Result<Json> {
         // The three label arguments are read before the spooler is looked up, so bad input is
         // reported ahead of a missing spooler, the reverse of print_receipt.
         auto data = QRN_TRY(c.arg<std::string>("barcodeData"));
         auto type = QRN_TRY(c.arg<std::string>("barcodeType"));
         auto width = QRN_TRY(c.arg<std::uint32_t>("labelWidth"));
         // The transport is built for this one call and owns a share of the spooler, so
         // print_barcode can use it without knowing about the state registry.
         return print_barcode(data, type, width,
                              label_transport(QRN_TRY(c.state<platform::PrinterSpooler>("spooler"))));
     }},
    {"print_label", Task,
     [](Call& c) -> Result<Json> {
         // LabelData is read as a whole: if it cannot be read, no transport is made and nothing is
         // sent to a printer.
         auto label = QRN_TRY(c.arg<LabelData>("labelData"));
         return print_label(label,
                            label_transport(QRN_TRY(c.state<platform::PrinterSpooler>("spooler"))));
     }},
    {"scan_hardware_devices", Task,
     [](Call& c) -> Result<Json> {
         auto devices = QRN_TRY(c.state<platform::DeviceSource>("devices"));
         // A fresh default DriverCatalog is made for the call, so no catalogue is shared between
         // scans running at the same time on the pool.
         return to_json(scan_devices(*devices, DriverCatalog{}));
     }},
    {"install_hardware_driver", Task,
     [](Call& c) -> Result<Json> {
         auto devices = QRN_TRY(c.state<platform::DeviceSource>("devices"));
         // The page sends the device itself as deviceData, not an index into an earlier scan, so
         // this row depends on no earlier call.
         return install_hardware_driver(*devices, QRN_TRY(c.arg<DeviceInfo>("deviceData")));
     }},
    {"auto_install_all_drivers", Task,
     [](Call& c) -> Result<Json> {
         return auto_install_all_drivers(*QRN_TRY(c.state<platform::DeviceSource>("devices")));
     }},
    {"get_device_recommendations", Task,
     [](Call& c) -> Result<Json> {
         // Works from the device type alone; no state is looked up, so the argument is the one
         // thing this row itself can refuse.
         return get_device_recommendations(QRN_TRY(c.arg<std::string>("deviceType")));
     }},
    {"check_driver_status", Task,
     [](Call& c) -> Result<Json> {
         return check_driver_status(*QRN_TRY(c.state<platform::DeviceSource>("devices")));
     }},
    {"scan_printer_ports", Task,
     [](Call& c) -> Result<Json> {
         return scan_printer_ports(*QRN_TRY(c.state<platform::PrinterSpooler>("spooler")));
     }},
    {"process_terminal_payment", Task,
     [](Call& c) -> Result<Json> {
         auto hid = QRN_TRY(c.state<HidBackend>("hid"));
         auto devices = QRN_TRY(c.state<platform::DeviceSource>("devices"));
         auto terminal_id = QRN_TRY(c.arg<std::string>("terminalId"));
         // A double here, whereas teya_create_payment reads a whole number named amountMinor. The
         // two amounts must not be passed from one command to the other without converting.
         auto amount = QRN_TRY(c.arg<double>("amount"));
         auto order_id = QRN_TRY(c.arg<std::string>("orderId"));
         QRN_TRY(c.arg<bool>("offlineMode"));  // must be present; its value is not used
         // The payment code reaches hardware through this bundle: a device scan, a port lookup by
         // vendor and product, and the HID backend. The two lambdas capture this body's locals by
         // reference, so the bundle is good only until the body returns. Code that wanted to keep
         // it for later work would first need captures by value, as label_transport has.
         payments::TerminalAccess access{
             [&] { return scan_devices(*devices, DriverCatalog{}); },
             [&](const std::string& vendor, const std::string& product) {
                 return devices->terminal_ports(vendor, product);
             },
             hid};
         // A failed payment leaves through QRN_TRY as an error; a result that does come back is
         // turned into JSON, whatever outcome it describes.
         return QRN_TRY(payments::process_terminal_payment(access, terminal_id, amount, order_id))
             .to_json();
     }},
    {"teya_create_payment", Outbound,
     [](Call& c) -> Result<Json> {
         auto teya = QRN_TRY(c.state<payments::TeyaState>("teya"));
         // Two structures are filled side by side, in parameter order and not one structure after
         // the other. That order decides which error the page sees: a call lacking both terminalId
         // and currency is told about terminalId. Sorting the lines by structure would change the
         // reported key.
         payments::TeyaCredentials credentials;
         payments::TeyaPaymentRequest request;
         credentials.access_token = QRN_TRY(c.arg<std::string>("accessToken"));
         auto base_url = QRN_TRY(c.arg<std::string>("baseUrl"));
         request.store_id = QRN_TRY(c.arg<std::string>("storeId"));
         request.terminal_id = QRN_TRY(c.arg<std::string>("terminalId"));
         // A whole number of minor units, so no binary fraction is involved: 12.50 in a currency
         // with hundredths is sent as 1250.
         request.amount_minor = QRN_TRY(c.arg<std::int64_t>("amountMinor"));
         request.currency = QRN_TRY(c.arg<std::string>("currency"));
         request.merchant_reference = QRN_TRY(c.arg<std::string>("merchantReference"));
         // The client id and secret are optional one by one. This row does not insist that they
         // come together, so the payment code can receive one without the other.
         credentials.client_id = QRN_TRY(c.optional_arg<std::string>("clientId"));
         credentials.client_secret = QRN_TRY(c.optional_arg<std::string>("clientSecret"));
         request.epos_instance_id = QRN_TRY(c.optional_arg<std::string>("eposInstanceId"));
         return payments::teya_create_payment(*teya, credentials, base_url, request);
     }},
    {"teya_get_payment", Outbound,
     [](Call& c) -> Result<Json> {
         // The same "teya" state as teya_create_payment, so what the payment code keeps there is
         // shared by both commands.
         auto teya = QRN_TRY(c.state<payments::TeyaState>("teya"));
         payments::TeyaCredentials credentials;
         credentials.access_token = QRN_TRY(c.arg<std::string>("accessToken"));
         auto base_url = QRN_TRY(c.arg<std::string>("baseUrl"));
         // The id of the payment request is required and is read between the required and the
         // optional credentials, keeping to parameter order.
         auto id = QRN_TRY(c.arg<std::string>("paymentRequestId"));
         credentials.client_id = QRN_TRY(c.optional_arg<std::string>("clientId"));
         credentials.client_secret = QRN_TRY(c.optional_arg<std::string>("clientSecret"));
         return payments::teya_get_payment(*teya, credentials, base_url, id);
     }},
    {"send_serial_command", Task,
     [](Call& c) -> Result<Json> {
         // The serial rows all ask for this one SerialPorts state and name a port by portName, so
         // the page holds a name and no handle.
         auto ports = QRN_TRY(c.state<SerialPorts>("ports"));
         auto name = QRN_TRY(c.arg<std::string>("portName"));
         auto command = QRN_TRY(c.arg<std::string>("command"));
         return send_serial_command(*ports, name, command);
     }},
    {"read_serial_response", Task,
     [](Call& c) -> Result<Json> {
         auto ports = QRN_TRY(c.state<SerialPorts>("ports"));
         auto name = QRN_TRY(c.arg<std::string>("portName"));
         // Not given means an empty optional; how long to wait is then up to read_serial_response.
         auto timeout = QRN_TRY(c.optional_arg<std::uint64_t>("timeoutMs"));
         return read_serial_response(*ports, name, timeout);
     }},
    {"send_usb_command", Task,
     [](Call& c) -> Result<Json> {
         // Here "devices" is the UsbDevices state, not the DeviceSource of the driver rows.
         auto usb = QRN_TRY(c.state<UsbDevices>("devices"));
         // Vendor and product ids are 16 bits wide in USB, hence the type. Both being the same
         // type, swapping them in the call below would still compile.
         auto vendor = QRN_TRY(c.arg<std::uint16_t>("vendorId"));
         auto product = QRN_TRY(c.arg<std::uint16_t>("productId"));
         // Reading it still has an effect: an interface that is present but cannot be read as an
         // 8-bit number ends the call before anything is sent.
         QRN_TRY(c.optional_arg<std::uint8_t>("interface"));  // accepted, not used
         // The command is a list of byte values, not text: [27, 64] stands for two bytes.
         auto command = QRN_TRY(c.arg<std::vector<std::uint8_t>>("command"));
         return send_usb_command(*usb, vendor, product, command);
     }},
    {"read_usb_response", Task,
     [](Call& c) -> Result<Json> {
         auto usb = QRN_TRY(c.state<UsbDevices>("devices"));
         auto vendor = QRN_TRY(c.arg<std::uint16_t>("vendorId"));
         auto product = QRN_TRY(c.arg<std::uint16_t>("productId"));
         // 32 bits here against 64 for the serial timeout; keep each type matched to the function
         // it is passed to.
         auto timeout = QRN_TRY(c.optional_arg<std::uint32_t>("timeoutMs"));
         return read_usb_response(*usb, vendor, product, timeout);
     }},
    {"open_serial_port", Task,
     [](Call& c) -> Result<Json> {
         auto ports = QRN_TRY(c.state<SerialPorts>("ports"));
         // The configuration is read in full before open_serial_port is called, so a bad one
         // leaves the ports untouched.
         auto config = QRN_TRY(c.arg<SerialConfig>("config"));
         return open_serial_port(*ports, config);
     }},
    {"close_serial_port", Task,
     [](Call& c) -> Result<Json> {
         auto ports = QRN_TRY(c.state<SerialPorts>("ports"));
         // The name is the same kind of key the send and read rows take, and is the sole thing
         // needed to say which port to close.
         auto name = QRN_TRY(c.arg<std::string>("portName"));
         return close_serial_port(*ports, name);
     }},
    {"get_app_version", Task, [](Call&) -> Result<Json> { return get_app_version(); }},
    {"get_system_metrics", Task,
     [](Call& c) -> Result<Json> {
         // The probe is shared state and not made per call, so anything it remembers between
         // readings stays available.
         return get_system_metrics(*QRN_TRY(c.state<platform::SystemProbe>("probe")));
     }},
    {"download_file", Outbound,
     [](Call& c) -> Result<Json> { return download_file(QRN_TRY(c.arg<std::string>("url"))); },
     [](Call& c) -> Result<std::string> {
         // Each road calls its own download function, so a transport should run one of them for a
         // call; running both would do the work twice.
         return download_file_text(QRN_TRY(c.arg<std::string>("url")));
     }},
    {"close_window", Task,
     [](Call& c) -> Result<Json> {
         // The window acted on is the one whose page made the call, taken from the Call and not
         // from an argument. The label is empty for a call that came from no window, and is passed
         // on as it is.
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         return close_window(*shell, c.window_label());
     }},
    {"toggle_fullscreen", Task,
     [](Call& c) -> Result<Json> {
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         return toggle_fullscreen(*shell, c.window_label());
     }},
    {"exit_fullscreen", Task,
     [](Call& c) -> Result<Json> {
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         return exit_fullscreen(*shell, c.window_label());
     }},
    {"enter_fullscreen", Task,
     [](Call& c) -> Result<Json> {
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         return enter_fullscreen(*shell, c.window_label());
     }},
    {"open_customer_display_window", Task,
     [](Call& c) -> Result<Json> {
         // The same WindowShell type, but asked for under "app" and used without a label: opening
         // the display does not depend on which window is calling.
         auto shell = QRN_TRY(c.state<WindowShell>("app"));
         return open_customer_display_window(*shell);
     }},
    {"open_customer_mini_display_window", Task,
     [](Call& c) -> Result<Json> {
         auto shell = QRN_TRY(c.state<WindowShell>("app"));
         return open_customer_mini_display_window(*shell);
     }},
    {"move_window_to_secondary_monitor", Task,
     [](Call& c) -> Result<Json> {
         // Back to "window" and the caller's label, because it is the calling window that moves.
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         return move_window_to_secondary_monitor(*shell, c.window_label());
     }},
    {"list_monitors", Task,
     [](Call& c) -> Result<Json> {
         auto shell = QRN_TRY(c.state<WindowShell>("app"));
         return list_monitors(*shell);
     }},
    {"start_local_websocket_server", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // Read as a 16-bit number, which is the range of a TCP port: 0 to 65535.
         auto port = QRN_TRY(c.arg<std::uint16_t>("port"));
         auto device_name = QRN_TRY(c.arg<std::string>("deviceName"));
         auto device_type = QRN_TRY(c.arg<std::string>("deviceType"));
         return start_local_websocket_server(*state, port, device_name, device_type);
     }},
    {"get_local_ip_address", Task, [](Call&) -> Result<Json> { return get_local_ip_address(); }},
    {"broadcast_order", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // Passed on as raw JSON, where create_order_local_first reads a store::Order. Fields that
         // the Order type does not know are therefore not lost in this row.
         auto order = QRN_TRY(c.arg<Json>("order"));
         auto source = QRN_TRY(c.arg<std::string>("source"));
         return broadcast_order(*state, order, source);
     }},
    {"broadcast_order_status_update", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto order_id = QRN_TRY(c.arg<std::string>("orderId"));
         // As in update_order_status, the status is free text to this row. This command gets the
         // WebSocket state and no database, so the row itself stores nothing.
         auto status = QRN_TRY(c.arg<std::string>("status"));
         return broadcast_order_status_update(*state, order_id, status);
     }},
    {"read_hot_update_file", Task,
     [](Call& c) -> Result<Json> {
         // The directory comes from the host and the page supplies just the path, so the page does
         // not choose the base directory.
         return read_hot_update_file(update_cache_dir(), QRN_TRY(c.arg<std::string>("path")));
     }},
    {"check_hot_update_file_exists", Task,
     [](Call& c) -> Result<Json> {
         // Must use the same directory as read_hot_update_file, or a file reported as present
         // could not be read by the same path.
         return check_hot_update_file_exists(update_cache_dir(),
                                             QRN_TRY(c.arg<std::string>("path")));
     }},
    {"restart_app", Task, [](Call&) -> Result<Json> { return restart_app(); }},
    {"open_url_prefer_opera", Main,
     [](Call& c) -> Result<Json> {
         // Runs inside the dispatcher, so open_url_prefer_opera has to return promptly and not
         // wait for the browser.
         return open_url_prefer_opera(QRN_TRY(c.arg<std::string>("url")));
     }},
    // Menu and floor plan, kept by the station interface.
    {"save_product", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // The whole product is sent, not a set of changes, and is read before the store is
         // called, so one that cannot be read changes nothing.
         auto product = QRN_TRY(c.arg<store::Product>("product"));
         return store::save_product(*db, std::move(product));
     }},
    {"delete_product", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::delete_product(*db, QRN_TRY(c.arg<std::string>("productId")));
     }},
    {"list_tables", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::list_tables(*db);
     }},
    {"save_table", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // A full DiningTable, moved into the store call; the local is not to be used afterwards.
         auto table = QRN_TRY(c.arg<store::DiningTable>("table"));
         return store::save_table(*db, std::move(table));
     }},
    {"delete_table", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Takes the table's id as text, unlike move_order_to_table, which takes a table number.
         return store::delete_table(*db, QRN_TRY(c.arg<std::string>("tableId")));
     }},
    // Manager console: the whole menu for its editor, and the print preview's bytes (the
    // receipt's stream without printing it).
    {"list_sync_queue_items", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // No text road is given for this list, so run_text is null and a transport has to write
         // out the document from run.
         return sync::list_sync_queue_items(*db, QRN_TRY(c.optional_arg<std::int64_t>("limit")));
     }},
    {"list_all_products", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::list_all_products(*db);
     }},
    {"render_receipt_bytes", Task,
     [](Call& c) -> Result<Json> {
         // Uses the same two checks on codePage as print_receipt, so the preview and the printed
         // receipt accept the same values. No spooler is looked up in this row, which is why it
         // works without one.
         auto page = QRN_TRY(code_page_argument(QRN_TRY(c.optional_arg<std::string>("codePage"))));
         return render_receipt_bytes(QRN_TRY(c.arg<Json>("orderData")), page);
     }},
    // The day report's sums, from the store: the console no longer lists every order for it.
    {"get_day_report", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Both bounds are required, so there is no default day. They are 64-bit because
         // milliseconds overflow a signed 32-bit number after about 25 days (2,147,483,647 ms).
         return store::get_day_report(*db, QRN_TRY(c.arg<std::int64_t>("fromMs")),
                                      QRN_TRY(c.arg<std::int64_t>("toMs")));
     }},
    // Kitchen service: the kitchen setup the console edits and every order-taking station routes
    // by, and each order's service record with its call number for the day.
    {"get_kitchen_setup", Task,
     [](Call& c) -> Result<Json> {
         return store::get_kitchen_setup(*QRN_TRY(c.state<store::Database>("db")));
     }},
    {"save_kitchen_setup", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto setup = QRN_TRY(c.arg<Json>("setup"));
         // The version is required along with the setup: one sent without a version is refused
         // before the store is called.
         auto version = QRN_TRY(c.arg<std::int64_t>("version"));
         return store::save_kitchen_setup(*db, setup, version);
     }},
    {"save_order_service", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("orderId"));
         auto service = QRN_TRY(c.arg<Json>("service"));
         auto range = QRN_TRY(c.optional_arg<Json>("callNumbers"));
         // call_range_from is called in either case: with the given range, or with JSON null when
         // callNumbers is absent or null. The meaning of "no range" is therefore settled in one
         // place.
         auto checked = store::call_range_from(range.value_or(nullptr));
         // Handled by hand instead of through QRN_TRY so that the page sees which action failed in
         // front of the reason. Returning here, before the save, means a bad range stores no
         // service record.
         if (!checked) return fail("Failed to save the order's service: " + checked.error());
         // The day is taken from the host at the moment of saving, not from the page.
         return store::save_order_service(*db, id, service, *checked, store::local_day());
     }},
    {"list_order_services", Task,
     [](Call& c) -> Result<Json> {
         // One call covers a list of orders, so the page need not make a call per order.
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::list_order_services(
             *db, QRN_TRY(c.arg<std::vector<std::string>>("orderIds")));
     }},
    // Station network: this station's standing and proofs, pairing, and the paired stations. The
    // page asks its own host for every proof; keys and secrets never reach it.
    {"get_station_network_identity", Task,
     [](Call& c) -> Result<Json> {
         return get_station_network_identity(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    {"answer_station_challenge", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto nonce = QRN_TRY(c.arg<std::string>("nonce"));
         auto restaurant = QRN_TRY(c.optional_arg<std::string>("restaurantId"));
         // A missing restaurantId becomes an empty string, so the function cannot tell absent,
         // null and "" apart.
         return answer_station_challenge(*state, nonce, restaurant.value_or(""));
     }},
    {"check_station_hub", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // The nonces and the proof are all strings, so a mix-up in their order would compile;
         // keep the reads and the call below in the same order.
         auto nonce = QRN_TRY(c.arg<std::string>("nonce"));
         auto client_nonce = QRN_TRY(c.arg<std::string>("clientNonce"));
         auto hub_proof = QRN_TRY(c.arg<std::string>("hubProof"));
         auto update = QRN_TRY(c.optional_arg<Json>("secretUpdate"));
         // When no update was sent the function gets JSON null, so it has one parameter to test
         // and not an optional.
         return check_station_hub(*state, nonce, client_nonce, hub_proof,
                                  update.value_or(Json(nullptr)));
     }},
    {"create_pairing_code", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // The role is required and is read as text; which roles exist is not checked in this row.
         return create_pairing_code(*state, QRN_TRY(c.arg<std::string>("role")));
     }},
    {"pair_with_till", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto address = QRN_TRY(c.arg<std::string>("address"));
         auto port = QRN_TRY(c.arg<std::uint16_t>("port"));
         auto code = QRN_TRY(c.arg<std::string>("code"));
         auto name = QRN_TRY(c.optional_arg<std::string>("name"));
         // The function's name differs from the command's. The page depends on the command's name,
         // so the function can be renamed freely and the string cannot. A missing name is passed
         // as "".
         return pair_station_with_till(*state, address, port, code, name.value_or(""));
     }},
    {"list_paired_stations", Task,
     [](Call& c) -> Result<Json> {
         return list_paired_stations(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    {"remove_paired_station", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // Removal goes by station id, not by the optional name given when pairing.
         return remove_paired_station(*state, QRN_TRY(c.arg<std::string>("stationId")));
     }},
    {"get_station_network_status", Task,
     [](Call& c) -> Result<Json> {
         return get_station_network_status(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    // The manager PIN: it opens the console, the settings of tills and kiosks, and the way out of
    // a kiosk. The host keeps only its hash; wrong tries slow down.
    {"get_staff_pin_status", Task,
     [](Call& c) -> Result<Json> { return QRN_TRY(c.state<StaffPin>("staff_pin"))->status(); }},
    {"verify_staff_pin", Task,
     [](Call& c) -> Result<Json> {
         auto staff = QRN_TRY(c.state<StaffPin>("staff_pin"));
         // check reports a refusal as an error, which ends the body here. The command therefore
         // answers true or fails; it does not answer false, and a page must treat the error as
         // "not accepted".
         QRN_TRY(staff->check(QRN_TRY(c.arg<std::string>("pin"))));
         return true;
     }},
    {"set_staff_pin", Task,
     [](Call& c) -> Result<Json> {
         auto staff = QRN_TRY(c.state<StaffPin>("staff_pin"));
         auto pin = QRN_TRY(c.arg<std::string>("pin"));
         // Handed on as an optional, so change can tell "no current PIN given" from an empty one
         // and decide whether one is needed.
         auto current = QRN_TRY(c.optional_arg<std::string>("currentPin"));
         QRN_TRY(staff->change(pin, current));
         // Success has no value to report, so the page gets JSON null; a refusal has already left
         // through the line above.
         return nullptr;
     }},
    // Staff leave a kiosk with the PIN: its window closes, and with it the application.
    {"leave_kiosk", Task,
     [](Call& c) -> Result<Json> {
         auto staff = QRN_TRY(c.state<StaffPin>("staff_pin"));
         // The window state is looked up before the PIN is checked, so a call that could not close
         // the window anyway does not use up a try.
         auto shell = QRN_TRY(c.state<WindowShell>("window"));
         // Must stay ahead of close_window: it is the one thing in this row that stops a page from
         // leaving the kiosk without the PIN.
         QRN_TRY(staff->check(QRN_TRY(c.arg<std::string>("pin"))));
         return close_window(*shell, c.window_label());
     }},
    // Hub candidates: the tills that take over when the hub dies.
    {"set_hub_candidates", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // The list is passed as raw JSON; its shape is left for set_hub_candidates to judge.
         return set_hub_candidates(*state, QRN_TRY(c.arg<Json>("candidates")));
     }},
    {"save_hub_roster", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // Like the candidates, the roster goes through unread, so a change to its format needs no
         // change in this row.
         return save_hub_roster(*state, QRN_TRY(c.arg<Json>("roster")));
     }},
    {"hand_over_hub", Task,
     [](Call& c) -> Result<Json> {
         // Takes no arguments: the station that gives up the hub is the one whose host runs the
         // command.
         return hand_over_hub(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    // Sealed links: after the hub's welcome the page's link asks its host to open a link bound to
    // it, then to seal every frame it sends and open every frame it hears (in batches, one call
    // at a time per link). The keys and counters stay in the host.
    {"open_station_link", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto nonce = QRN_TRY(c.arg<std::string>("nonce"));
         auto client_nonce = QRN_TRY(c.arg<std::string>("clientNonce"));
         // Three strings once more, so their order here and in the call has to match by care, not
         // by type.
         auto welcome = QRN_TRY(c.arg<std::string>("welcome"));
         return open_station_link(*state, nonce, client_nonce, welcome);
     }},
    {"seal_station_frames", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto link = QRN_TRY(c.arg<std::string>("link"));
         // The texts form one batch, handed over in the order of the array. The whole array is
         // read first, so if it cannot be read no frame of the batch is sealed.
         return seal_station_frames(*state, link,
                                    QRN_TRY(c.arg<std::vector<std::string>>("texts")));
     }},
    {"open_station_frames", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto link = QRN_TRY(c.arg<std::string>("link"));
         // The counterpart of the call above, with the same link value; an unreadable array ends
         // the call before any frame is opened.
         return open_station_frames(*state, link,
                                    QRN_TRY(c.arg<std::vector<std::string>>("frames")));
     }},
    {"close_station_link", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         // Takes the link alone, so closing does not depend on the page still holding the nonces
         // it opened the link with.
         return close_station_link(*state, QRN_TRY(c.arg<std::string>("link")));
     }},
    // Station trust: a joining till waits for staff on the pairing till's screen; the station key
    // is replaced behind the manager PIN (removing a till replaces it too).
    {"get_pairing_request", Task,
     [](Call& c) -> Result<Json> {
         return get_pairing_request(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    {"answer_pairing_request", Task,
     [](Call& c) -> Result<Json> {
         auto state = QRN_TRY(c.state<WebSocketState>("state"));
         auto station = QRN_TRY(c.arg<std::string>("stationId"));
         // "allow" is required, so a forgotten answer is an error and not taken as a yes or a no.
         // The station id says which station the answer is for.
         return answer_pairing_request(*state, station, QRN_TRY(c.arg<bool>("allow")));
     }},
    {"replace_station_key", Task,
     [](Call& c) -> Result<Json> {
         auto staff = QRN_TRY(c.state<StaffPin>("staff_pin"));
         // The PIN is checked before the network state is even looked up, so a refused PIN leaves
         // the station key as it was.
         QRN_TRY(staff->check(QRN_TRY(c.arg<std::string>("pin"))));
         return replace_station_key(*QRN_TRY(c.state<WebSocketState>("state")));
     }},
    // One menu and one floor for the restaurant, and orders changed by another till: the menu
    // and floor published whole with a version, and lines another till asks to add to this station's order.
    {"get_catalogue", Task,
     [](Call& c) -> Result<Json> {
         return store::get_catalogue(*QRN_TRY(c.state<store::Database>("db")));
     }},
    {"publish_catalogue", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // find, unlike the state lookups elsewhere in the table, does not end the call when
         // nothing is there. Publishing a menu must work on a host without a station network.
         auto network = c.states().find<WebSocketState>();
         // The tests run from left to right: first that the state exists, then that it has a trust
         // object, and only then is the id read. If either is missing the editor is the empty
         // string, and the catalogue is still published.
         const std::string editor =
             network && network->trust ? network->trust->station_id() : std::string();
         return store::publish_catalogue(*db, editor);
     }},
    {"apply_catalogue", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Raw JSON, passed whole: whether this catalogue may replace the present one is decided
         // in the store.
         return store::apply_catalogue(*db, QRN_TRY(c.arg<Json>("catalogue")));
     }},
    {"move_order_to_table", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("orderId"));
         // A number that fits 32 unsigned bits, not the tableId text that delete_table takes.
         auto table = QRN_TRY(c.arg<std::uint32_t>("tableNumber"));
         return store::move_order_to_table(*db, id, table);
     }},
    {"add_order_lines", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         auto id = QRN_TRY(c.arg<std::string>("orderId"));
         // Required, so a request to add lines always carries an id of its own beside the order's,
         // and the store receives both.
         auto change = QRN_TRY(c.arg<std::string>("changeId"));
         // The full list is read before the store is called, so one item that cannot be read means
         // no line is added, not a part of them.
         auto items = QRN_TRY(c.arg<std::vector<store::OrderItem>>("items"));
         return store::add_order_lines(*db, id, change, items);
     }},
    // The cloud: whether this host sends its sync queue anywhere, so a till without a cloud
    // account does not count "unsent" items that no one will ever send.
    {"get_cloud_sync", Task, [](Call&) -> Result<Json> { return sync::cloud_sync_state(); }},
    // Money: payments and refunds, corrections with their reasons, the cash day and its cash-up.
    {"record_payment", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // The payment is not looked into here; this row checks that the key is there, and the
         // store has to judge the fields.
         return store::record_payment(*db, QRN_TRY(c.arg<Json>("payment")));
     }},
    {"record_order_adjustment", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         return store::record_order_adjustment(*db, QRN_TRY(c.arg<Json>("adjustment")));
     }},
    {"list_order_money", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Takes a list of order ids, as list_order_services does, so both can be asked about the
         // same orders.
         return store::list_order_money(*db,
                                        QRN_TRY(c.arg<std::vector<std::string>>("orderIds")));
     }},
    {"open_cash_day", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Whole minor units: 100.10 in a currency with hundredths is 10010. The name carries a
         // suffix because float alone is a C++ keyword.
         auto float_minor = QRN_TRY(c.arg<std::int64_t>("floatMinor"));
         auto staff = QRN_TRY(c.optional_arg<std::string>("staff"));
         auto station = QRN_TRY(c.optional_arg<std::string>("station"));
         // Staff and station are optional to the page but plain strings to the store; what was not
         // given arrives as "".
         return store::open_cash_day(*db, float_minor, staff.value_or(""), station.value_or(""));
     }},
    {"get_cash_up", Task,
     [](Call& c) -> Result<Json> {
         return store::get_cash_up(*QRN_TRY(c.state<store::Database>("db")));
     }},
    {"close_cash_day", Task,
     [](Call& c) -> Result<Json> {
         auto db = QRN_TRY(c.state<store::Database>("db"));
         // Required, so a day is not closed on an assumed amount. Zero is a value like others here
         // and is passed on.
         auto counted = QRN_TRY(c.arg<std::int64_t>("countedMinor"));
         auto denominations = QRN_TRY(c.optional_arg<Json>("denominations"));
         auto staff = QRN_TRY(c.optional_arg<std::string>("staff"));
         return store::close_cash_day(*db, counted, denominations.value_or(nullptr),
                                      staff.value_or(""));
     }},
};

}  // namespace

// A view of the static array, so nothing is copied and it stays valid while the program runs. The
// length comes from the array itself: a new row needs no count changed.
std::span<const Command> command_table() { return kCommands; }

}  // namespace qrn
