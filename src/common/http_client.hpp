#pragma once

// A small blocking HTTP client over libcurl, shared by downloads, the sync worker and the
// cloud calls. Call it from the blocking pool, never from the network runtime's threads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qrn::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
    long timeout_ms = 0;                                            // 0: no limit
    // A peer that never completes the connection, or stops sending for this long, ends the
    // request: a slow transfer goes on, a stalled one does not hold a thread forever.
    long connect_timeout_ms = 10'000;
    long stall_seconds = 30;
    std::size_t max_body_bytes = 0;  // 0: no limit; a longer answer is cut off (body_too_large)
};

struct Response {
    long status = 0;
    std::string body;
    bool body_too_large = false;  // the answer passed Request::max_body_bytes and was dropped
    bool is_success() const { return status >= 200 && status < 300; }
};

// The error is libcurl's description of the transport failure (bad URL, refused, TLS, ...), or
// one of the two texts below. Only http and https are spoken, redirects included.
Result<Response> perform(const Request& request);

// Percent-encodes everything but the unreserved characters, so the text stays one path segment
// or one form value whatever it holds.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: name=value pairs joined by "&", blanks written as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// "connection timed out after 10 s", "transfer stalled: no data for 30 s"
std::string connect_timeout_text(long connect_timeout_ms);
std::string stall_text(long stall_seconds);

// "404 Not Found": the status with its standard reason phrase.
std::string status_line(long status);

}  // namespace qrn::http
