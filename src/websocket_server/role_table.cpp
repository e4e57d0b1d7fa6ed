#include "websocket_server/role_table.hpp"

#include <algorithm>
#include <initializer_list>

namespace qrn {

using stations::Role;

namespace {

// ---- what each role may send
struct Permission {
    std::string_view type;
    std::initializer_list<Role> roles;
};
const Permission kPermissions[] = {
    {"new_order", {Role::Till, Role::Tablet, Role::Kiosk}},
    // A till tells the others an order's new status; a tablet that took payment for its own
    // order says it is served.
    {"order_status_update", {Role::Till, Role::Tablet}},
    {"order_bump", {Role::Kitchen}},
    {"order_recall", {Role::Kitchen}},
    // Kitchen service: a kitchen's bump or recall of some lines of an order; a kitchen asks the
    // till for the kitchen setup (its stations), and the till that runs the network answers.
    {"item_bump", {Role::Kitchen}},
    {"kitchen_setup_request", {Role::Kitchen}},
    {"kitchen_setup", {Role::Till}},
    // One floor: the menu and floor from where they are edited; a change of an order asked of
    // its owner by another till or tablet, and the owner's answer.
    {"catalogue", {Role::Till, Role::Console}},
    {"order_change", {Role::Till, Role::Tablet}},
    {"order_change_done", {Role::Till, Role::Tablet, Role::Kiosk}},
};
constexpr std::string_view kEveryone[] = {"station_heartbeat"};

}  // namespace

bool role_may_send(Role role, std::string_view type) {
    if (std::ranges::find(kEveryone, type) != std::end(kEveryone)) return true;
    for (const auto& permission : kPermissions)
        if (permission.type == type)
            return std::ranges::find(permission.roles, role) != permission.roles.end();
    return false;
}

}  // namespace qrn
