/*
 * Picks the host name for the network check: the environment's, or the default when that is unset
 * or empty.
 */
#include "platform/agent_actions.hpp"

#include <cstdlib>

namespace qrn::platform {

std::string dns_check_host() {
    const char* configured = std::getenv(kDnsCheckHostVariable);
    return configured && *configured ? configured : kDefaultDnsCheckHost;
}

}  // namespace qrn::platform
