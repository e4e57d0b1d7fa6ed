/*
 * Sends one authenticated GET to the site's product route and turns the outcome into a message,
 * without touching the sync queue.
 */
#include "sync/wordpress.hpp"

#include "common/http_client.hpp"
#include "sync/worker.hpp"

namespace qrn::sync {

Result<std::string> sync_with_wordpress(const std::string& url, const std::string& username,
                                        const std::string& password) {
    http::Request request;
    request.method = "GET";
    request.url = url + "/wp-json/wp/v2/products";
    // libcurl builds the "Authorization: Basic ..." header from the pair.
    request.basic_auth = std::make_pair(username, password);
    auto response = http::perform(request);
    // An error here means no HTTP response came back; a response with a refusing status, such as
    // 401, reaches the last line instead.
    if (!response) return fail("Failed to connect: " + response.error());
    if (response->is_success()) return std::string("WordPress sync successful");
    return fail("WordPress sync failed: " + http_status_text(response->status));
}

}  // namespace qrn::sync
