/*
 * Opens sealed links for pages and runs their frames through them. `open_link` has `StationTrust`
 * check the hub's proof and hands back a random id; `seal` and `open` look that id up and work on
 * the link's own seal. One mutex guards the list of links and another each link, so sealing on one
 * link does not hold up the rest.
 */
#include "websocket_server/station_links.hpp"

#include <algorithm>

#include "websocket_server/station_keys.hpp"

namespace qrn {

Result<Json> PageLinks::open_link(StationTrust& trust, const std::string& nonce,
                                  const std::string& client_nonce, const std::string& welcome) {
    if (welcome.size() > kMaxUnprovenMessageBytes * 16) return fail("the hub's welcome is too long");
    auto json = parse_json(welcome);
    const Json data = json && json->is_object() ? json->value("data", Json()) : Json();
    const std::string hub_proof =
        data.is_object() && data.contains("hub_proof") && data["hub_proof"].is_string()
            ? data["hub_proof"].get<std::string>()
            : std::string();
    // A new secret sealed for this station in the welcome (after the key was replaced) is kept.
    const Json secret_update = data.is_object() ? data.value("secret_update", Json()) : Json();
    // This uses up the stored answer: a second call with the same pair of nonces fails, even with
    // a good proof.
    auto root = trust.hub_link(nonce, client_nonce, hub_proof, secret_update);
    if (!root) return fail("The till did not prove itself");
    Entry entry{stations::random_nonce().substr(0, 32), std::make_shared<std::mutex>(),
                std::make_shared<stations::LinkSeal>(*root, stations::LinkSide::Station, welcome)};
    std::lock_guard lock(mutex_);
    // The oldest link makes room. A call already working on it holds its own shared pointers, so
    // the seal stays alive until that call returns.
    if (links_.size() >= kMaxPageLinks) links_.pop_front();
    links_.push_back(entry);
    return Json{{"link", entry.id}};
}

std::optional<PageLinks::Entry> PageLinks::find(const std::string& link) const {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(links_, link, &Entry::id);
    if (it == links_.end()) return std::nullopt;
    return *it;
}

Result<Json> PageLinks::seal(const std::string& link, const std::vector<std::string>& texts) {
    if (texts.size() > kMaxFramesPerCall) return fail("too many frames at once");
    if (std::ranges::any_of(texts, [](const auto& t) { return t.size() > kMaxPageFrameBytes; }))
        return fail("a frame is too long");
    auto entry = find(link);
    if (!entry) return fail("this link is closed");
    // Held for the whole batch, so two calls on one link cannot interleave their frames.
    std::lock_guard lock(*entry->mutex);
    Json out = Json::array();
    for (const auto& text : texts) out.push_back(entry->seal->seal(text));
    return out;
}

Result<Json> PageLinks::open(const std::string& link, const std::vector<std::string>& frames) {
    if (frames.size() > kMaxFramesPerCall) return fail("too many frames at once");
    auto entry = find(link);
    if (!entry) return fail("this link is closed");
    std::lock_guard lock(*entry->mutex);
    Json texts = Json::array();
    Json out = Json::object();
    for (const auto& frame : frames) {
        // A frame longer than the largest permitted text seals to is refused unopened, with the
        // same fault as a failed check.
        auto plain = frame.size() > stations::LinkSeal::sealed_size(kMaxPageFrameBytes)
                         ? std::unexpected(stations::LinkFault::FailedCheck)
                         : entry->seal->open(frame);
        if (!plain) {
            const std::string why(stations::link_fault_text(plain.error()));
            refusals_.log("🚫 [WebSocket] Closing the link to the till: " + why);
            out["fault"] = why;
            // `close` takes the list's mutex while the link's is held. This cannot deadlock,
            // because `find` has let go of the list before a link is locked.
            close(link);
            break;
        }
        texts.push_back(std::move(*plain));
    }
    // Texts opened before a fault are still handed over.
    out["texts"] = std::move(texts);
    return out;
}

void PageLinks::close(const std::string& link) {
    std::lock_guard lock(mutex_);
    std::erase_if(links_, [&](const Entry& e) { return e.id == link; });
}

std::size_t PageLinks::size() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

}  // namespace qrn
