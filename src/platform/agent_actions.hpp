#pragma once

// The local agent's questions and repairs that depend on the system, each answered in the shape the
// page knows: the Windows road runs fixed PowerShell scripts; the Linux road asks CUPS, the
// resolver and the kernel, or says plainly that the system has no such facility. The allow-list and
// the answers that do not depend on the system stay with the agent.

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn::platform {

// The public host name the network check resolves; a setting so that trials never look up a
// real name.
inline constexpr const char* kDnsCheckHostVariable = "QRN_DNS_CHECK_HOST";
inline constexpr const char* kDefaultDnsCheckHost = "www.microsoft.com";
std::string dns_check_host();

class AgentActions {
  public:
    virtual ~AgentActions() = default;

    // get_os_version and get_device_info.
    virtual Json os_version(std::string_view app_version) = 0;
    // The installed printers; a failure is described inside the answer, never raised.
    virtual Json printers() = 0;
    // get_printer_status's note: where the figures come from.
    virtual std::string printer_status_note() const = 0;
    virtual Json printer_drivers() = 0;
    virtual Json spooler() = 0;
    virtual Json print_queue() = 0;
    virtual Json network() = 0;

    // The two repairs; the error is the reason the repair did not run.
    virtual Result<Json> restart_spooler() = 0;
    virtual Result<Json> clear_print_queue() = 0;
};

}  // namespace qrn::platform
