// The command table: every command the page can call, in registration order. Each entry reads
// its arguments in parameter order and hands them to one function of its module.

#include "bridge/command.hpp"

#include "app/app_utils.hpp"
#include "app/station_package.hpp"

namespace qrn {

namespace {

constexpr auto Main = RunOn::MainThread;
constexpr auto Task = RunOn::Task;

const Command kCommands[] = {
    // --- app utilities and station package ---
    {"get_args", Task, [](Call&) -> Result<Json> { return get_args(); }},
    {"get_device_mode", Task, [](Call&) -> Result<Json> { return get_device_mode(); }},
    {"get_station_package", Task,
     [](Call&) -> Result<Json> { return load_station_package().to_json(); }},

    {"get_app_version", Task, [](Call&) -> Result<Json> { return get_app_version(); }},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace qrn
