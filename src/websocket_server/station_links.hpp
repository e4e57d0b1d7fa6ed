#pragma once

// The sealed links of this host's pages. A page never holds a secret: once the hub's welcome has
// come, it asks its own host to open a link (checking the hub's proof as `check_station_hub`
// does), then hands the host every frame it sends, to seal, and every frame it hears, to open.
// The host keeps each link's keys and counters; a page that is gone leaves its link to be
// dropped when newer ones need the room.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "websocket_server/admission.hpp"
#include "websocket_server/link_seal.hpp"

namespace qrn {

// Links open at once (a page opens one per connection, and lets go of it when the connection
// ends), frames per call and the length of one plain frame.
inline constexpr std::size_t kMaxPageLinks = 16;
inline constexpr std::size_t kMaxFramesPerCall = 512;
inline constexpr std::size_t kMaxPageFrameBytes = 1024 * 1024;

class PageLinks {
  public:
    // {link}: checks the hub's proof in `welcome` (the welcome frame's text as it came) against
    // the answer this host gave to `nonce`, and opens the link bound to that welcome.
    Result<Json> open_link(StationTrust& trust, const std::string& nonce,
                           const std::string& client_nonce, const std::string& welcome);
    // The sealed texts, in order.
    Result<Json> seal(const std::string& link, const std::vector<std::string>& texts);
    // {texts, fault?}: the plain texts in order; at the first frame that fails its check the link
    // is closed, the reason logged, and `fault` says why.
    Result<Json> open(const std::string& link, const std::vector<std::string>& frames);
    void close(const std::string& link);
    std::size_t size() const;

  private:
    struct Entry {
        std::string id;
        std::shared_ptr<std::mutex> mutex;  // one call at a time per link, in order
        std::shared_ptr<stations::LinkSeal> seal;
    };
    std::optional<Entry> find(const std::string& link) const;

    mutable std::mutex mutex_;
    std::deque<Entry> links_;  // oldest first
    RefusalLog refusals_;
};

}  // namespace qrn
