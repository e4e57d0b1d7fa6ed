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
    long connect_timeout_ms = 0;                                    // 0: libcurl's default
    std::size_t max_body_bytes = 0;  // 0: no limit; a longer answer is cut off (body_too_large)
};

struct Response {
    long status = 0;
    std::string body;
    bool body_too_large = false;  // the answer passed Request::max_body_bytes and was dropped
    bool is_success() const { return status >= 200 && status < 300; }
};

// The error is libcurl's description of the transport failure (bad URL, refused, TLS, ...).
Result<Response> perform(const Request& request);

// Percent-encodes everything but the unreserved characters, so the text stays one path segment
// or one form value whatever it holds.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: name=value pairs joined by "&", blanks written as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// "404 Not Found": the status with its standard reason phrase.
std::string status_line(long status);

}  // namespace qrn::http
