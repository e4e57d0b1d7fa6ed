/*
 * Judges connections and messages against one ServerLimits and words the refusals. A connection is
 * counted by ConnectionGate::enter, taken out of the unproven budget by promote and given back by
 * leave, which must be told whether promote happened. Each message then goes through
 * admit_message, which keeps a RateLimiter per sender. The gate's maps and totals change together
 * under its mutex, and the limiters, which have no lock of their own, are used under it too.
 */
#include "websocket_server/bounds.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdio>

#include "common/log.hpp"
#include "common/text.hpp"

namespace qrn {

namespace {

bool is_loopback_host(std::string host) {
    host = ascii_lower(host);
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // With the error_code overload a host name that is no address answers false instead of
    // throwing.
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

}  // namespace

// ---- origin, log text -------------------------------------------------------------------------

bool origin_allowed(std::optional<std::string_view> origin) {
    if (!origin) return true;
    if (*origin == "null") return false;
    auto separator = origin->find("://");
    if (separator == std::string_view::npos) return true;
    auto scheme = ascii_lower(origin->substr(0, separator));
    if (scheme != "http" && scheme != "https") return true;  // the host's own page scheme
    auto authority = origin->substr(separator + 3);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    // An IPv6 literal has colons of its own, so it is cut after its bracket; cutting at the last
    // colon could take part of the address for a port.
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return is_loopback_host(std::string(host));
}

std::string log_text(std::string_view text, std::size_t limit) {
    std::string out;
    // text[end] is the first byte left out. If a three-byte character fills bytes 159 to 161 and
    // the limit is 160, text[160] is a continuation byte, so end moves back to 159 and the whole
    // character is dropped.
    std::size_t end = std::min(limit, text.size());
    // Never cut inside a UTF-8 sequence.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // Read as unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20. The limit
    // applies before escaping: one control byte becomes four characters, such as \x1b.
    for (unsigned char c : text.substr(0, end)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (end < text.size()) out += "… (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// ---- rates and counts -------------------------------------------------------------------------

RateLimiter::RateLimiter(const ServerLimits& limits)
    : messages_per_second_(limits.messages_per_second),
      message_burst_(limits.message_burst),
      bytes_per_second_(limits.bytes_per_second),
      byte_burst_(limits.byte_burst),
      messages_(limits.message_burst),
      bytes_(limits.byte_burst),
      last_(std::chrono::steady_clock::now()) {}

// Two token buckets, refilled by the time since the last call. A message needs one message token
// and its size in byte tokens; if either is short, nothing is taken from both. A message larger
// than byte_burst_ never passes, as the bucket cannot hold that much.
bool RateLimiter::admit(std::size_t bytes, std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    // The gate reads its clock before it builds a new limiter, which reads the clock again, so
    // elapsed can be negative on first use; refilling with it would drain the bucket.
    if (elapsed > 0) {
        messages_ = std::min(message_burst_, messages_ + elapsed * messages_per_second_);
        bytes_ = std::min(byte_burst_, bytes_ + elapsed * bytes_per_second_);
    }
    const double size = static_cast<double>(bytes);
    if (messages_ < 1 || bytes_ < size) return false;
    messages_ -= 1;
    bytes_ -= size;
    return true;
}

// Each counter is loaded by itself, so under traffic the numbers may stem from slightly different
// moments.
Json AdmissionCounters::to_json() const {
    return Json{{"refusedConnections", refused_connections.load()},
                {"refusedProofs", refused_proofs.load()},
                {"refusedByRole", refused_by_role.load()},
                {"refusedByRate", refused_by_rate.load()},
                {"refusedMalformed", refused_malformed.load()},
                {"closedIdle", closed_idle.load()},
                {"closedOversized", closed_oversized.load()},
                {"closedUnsealed", closed_unsealed.load()}};
}

// Uses the levels the last admit left. With no byte tokens and 256 KiB asked at 1 MiB per second,
// the wait is 0.25 s, so 251 ms: the added millisecond makes up for the truncation.
std::chrono::milliseconds RateLimiter::wait_for(std::size_t bytes) const {
    const double messages = messages_ < 1 ? (1 - messages_) / messages_per_second_ : 0;
    const double size = std::min(static_cast<double>(bytes), byte_burst_);
    const double byte_wait = bytes_ < size ? (size - bytes_) / bytes_per_second_ : 0;
    const double seconds = std::min(1.0, std::max(messages, byte_wait));
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 1);
}

// Works out the refill without storing it. A full bucket equals a new one, so such a limiter can
// be forgotten without giving its sender anything extra.
bool RateLimiter::rested(std::chrono::steady_clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    return messages_ + elapsed * messages_per_second_ >= message_burst_ &&
           bytes_ + elapsed * bytes_per_second_ >= byte_burst_;
}

std::optional<std::string> ConnectionGate::enter(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= limits_.max_connections)
        return "too many connections (limit " + std::to_string(limits_.max_connections) + ")";
    // This makes a zero entry for a new address. The refusals below erase it again, so addresses
    // that never get in do not pile up; after the erase `mine` dangles and must not be read.
    auto& mine = connections_[address];
    if (mine >= limits_.max_connections_per_address) {
        if (mine == 0) connections_.erase(address);
        return "too many connections from this address (limit " +
               std::to_string(limits_.max_connections_per_address) + ")";
    }
    // By default four addresses with 16 unproven connections each use up all 64 places, and a
    // fifth is refused here although the total is far below 512.
    if (unproven_total_ >= limits_.max_unproven_connections) {
        if (mine == 0) connections_.erase(address);
        return "too many connections not yet proved (limit " +
               std::to_string(limits_.max_unproven_connections) + ")";
    }
    auto& waiting = unproven_[address];
    if (waiting >= limits_.max_unproven_per_address) {
        if (mine == 0) connections_.erase(address);
        return "too many connections not yet proved from this address (limit " +
               std::to_string(limits_.max_unproven_per_address) + ")";
    }
    ++waiting;
    ++unproven_total_;
    ++mine;
    ++total_;
    return std::nullopt;
}

// Counts are kept per address, not per connection: a second call for the same connection would
// free the place of another one from that address.
bool ConnectionGate::promote(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = unproven_.find(address);
    if (it == unproven_.end() || it->second == 0) return false;
    if (--it->second == 0) unproven_.erase(it);
    --unproven_total_;
    return true;
}

// Call once for each admitted connection. The checks for zero keep the unsigned counts from
// wrapping round.
void ConnectionGate::leave(const std::string& address, bool promoted) {
    std::lock_guard lock(mutex_);
    if (!promoted) {
        auto waiting = unproven_.find(address);
        if (waiting != unproven_.end() && waiting->second > 0) {
            if (--waiting->second == 0) unproven_.erase(waiting);
            --unproven_total_;
        }
    }
    auto it = connections_.find(address);
    if (it == connections_.end() || it->second == 0) return;
    if (--it->second == 0) connections_.erase(it);
    --total_;
}

std::optional<std::chrono::milliseconds> ConnectionGate::admit_message(const std::string& sender,
                                                                       std::size_t bytes) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto it = rates_.find(sender);
    if (it == rates_.end()) {
        // Swept only when a new sender finds the table full, so a known sender costs one lookup.
        if (rates_.size() >= kMaxRemembered)
            std::erase_if(rates_, [&](const auto& entry) { return entry.second.rested(now); });
        it = rates_.emplace(sender, RateLimiter(limits_)).first;
    }
    if (it->second.admit(bytes, now)) return std::nullopt;
    return it->second.wait_for(bytes);
}

void RefusalLog::log(const std::string& line) {
    std::uint64_t held_back = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // The default time point marks that nothing was logged yet; without that test a first line
        // soon after the clock's epoch would be held back. Held lines do not move last_, so a
        // steady flood still shows one line per period.
        if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < period_) {
            ++held_back_;
            return;
        }
        last_ = now;
        held_back = std::exchange(held_back_, 0);
    }
    log_stdout(held_back ? line + " (and " + std::to_string(held_back) + " more refused before)"
                         : line);
}

}  // namespace qrn
