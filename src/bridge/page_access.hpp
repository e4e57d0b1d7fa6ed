#pragma once

// Which commands a station's page may call. Each station gets the command groups its screens use
// (the table in page_access.cpp, beside the command table); a page's call of anything else is
// refused before it runs. The headless bridge is not a page and keeps every command.

#include <span>
#include <string>
#include <string_view>

namespace qrn {

enum class Station { Till, Tablet, Kitchen, Kiosk, CustomerDisplay, Console };

// The station a launch mode shows: pos, tablet, kitchen, kiosk, customer; any other mode shows
// the manager console.
Station station_for_mode(std::string_view mode);

bool station_may_call(Station station, std::string_view command);

// The page's answer to a call its station may not make.
std::string not_allowed_text(std::string_view command);

struct CommandGroup {
    std::string_view name;
    std::span<const std::string_view> commands;
};

// The groups, for checks of the table against the command table.
std::span<const CommandGroup> command_groups();

}  // namespace qrn
