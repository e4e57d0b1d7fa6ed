/*
 * Runs each HTTP request on a libcurl handle of its own and turns the outcome into a Response or
 * an error text. A status such as 404 is still a Response; errors are kept for a failed set-up, a
 * refused header or a failed transfer. The body arrives through a callback that shares a small
 * struct with perform(), which is how an oversized answer is told apart from a broken transfer.
 * The encoding helpers work on plain text and need no handle.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <boost/beast/http/status.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace qrn::http {

namespace {

void global_init_once() {
    // Several threads may make the first request together; one runs the set-up while the others
    // wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Links the callback to perform(). The body pointer leads into the Response being built, so both
// must stay in place until the transfer ends.
struct Sink {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

// libcurl may call this many times for one answer. With a limit of 10 and 8 bytes held, a piece of
// 2 is kept, while a piece of 3 sets overflow and none of it is stored.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->limit != 0 && sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // libcurl ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

Result<Response> perform(const Request& request) {
    global_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("failed to initialise libcurl");
    CURL* h = curl.get();

    char errbuf[CURL_ERROR_SIZE] = {0};
    Response response;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    Sink sink{&response.body, request.max_body_bytes};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    if (request.connect_timeout_ms > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        // Replaces only the verb that is sent; how the transfer runs still follows from the other
        // options.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // libcurl keeps this pointer and makes no copy, so the request must stay unchanged until
        // the transfer ends. The size is passed separately, so a body with NUL bytes goes out
        // whole.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    std::string userpwd;
    if (request.basic_auth) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->first.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
    }
    // A line break inside a header would let a value (a token from a page or a server) add
    // headers of its own.
    for (const auto& [name, value] : request.headers)
        if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("header " + name + " holds a line break");
    // Each append copies its string, so the joined temporaries may go at once. The list itself is
    // not copied by the handle and has to live until the transfer is over.
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers)
        header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
    if (request.body) header_list = curl_slist_append(header_list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list,
                                                                        curl_slist_free_all);
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);

    CURLcode rc = curl_easy_perform(h);
    // Tested before rc, because the callback's refusal also makes libcurl report a write error.
    // The caller gets the status without the partial body.
    if (sink.overflow) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        response.body.clear();
        response.body_too_large = true;
        return response;
    }
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        if (errbuf[0] != '\0') text += ": " + std::string(errbuf);
        return fail(text);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string percent_encode(std::string_view text) {
    global_init_once();
    // libcurl takes the length as an int, which a longer text would not fit.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("text too long to encode");
    // A null handle is allowed here; the length is passed, so embedded NULs are encoded too.
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    if (!encoded) throw std::bad_alloc();
    return encoded.get();
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Blanks are cut out before percent_encode() sees them, as it would write them as "%20". The
    // text "a b&c" is encoded as "a" and "b&c", giving "a+b%26c".
    auto encode = [](std::string_view text) {
        std::string out;
        for (std::size_t start = 0;;) {
            auto blank = text.find(' ', start);
            // With no blank left, the length reaches past the end of the text and substr() takes
            // just the rest.
            out += percent_encode(text.substr(start, blank - start));
            if (blank == std::string_view::npos) return out;
            out += '+';
            start = blank + 1;
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        // Each pair adds at least "=", so body is empty only before the first one.
        if (!body.empty()) body += '&';
        body += encode(name) + '=' + encode(value);
    }
    return body;
}

std::string status_line(long status) {
    auto reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string out = std::to_string(status);
    // Beast answers a number it does not know with this placeholder; 799 therefore gives just
    // "799".
    if (!reason.empty() && reason != "<unknown-status>") {
        out += ' ';
        out.append(reason.data(), reason.size());
    }
    return out;
}

}  // namespace qrn::http
