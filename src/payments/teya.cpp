/*
 * Turns a payment command into HTTP requests to Teya and hands back its JSON answer or an error
 * text. Creating a payment and reading one follow the same path: teya_base_url checks the address,
 * get_teya_access_token supplies a token, and read_teya_answer judges the reply. The address check
 * has to come first, because both the choice of identity service and the place the bearer token is
 * sent rest on it. Calls share the token cache in TeyaState, whose mutex covers the slot and the
 * register of running fetches but is released while a token is requested.
 */
#include "payments/teya.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/http_client.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace qrn::payments {

namespace {

// Applies to one request, not a whole command: reading a payment may fetch a token, then ask v1,
// then v3, so the waits can add up to three times this.
constexpr long kRequestTimeoutMs = 30'000;
// Teya's answers are small documents; anything far larger or deeper is not one of them, and a
// deep one would exhaust the stack of whoever writes it out for the page.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr int kMaxAnswerDepth = 128;
// Beyond this a token's lifetime no longer matters, and the expiry arithmetic stays in range.
constexpr std::uint64_t kMaxTokenLifetimeSeconds = 10ull * 365 * 24 * 3600;

// Joined to the identity URL as it stands, so a configured identity URL needs to end without a
// slash.
constexpr std::string_view kTokenPath = "/oauth/v2/oauth-token";
constexpr std::string_view kScope =
    "payment_requests payment_requests/id stores/id/terminals poslink default_access";

// A value of spaces counts as unset, and a set one is trimmed, so stray blanks in the environment
// do not end up inside a URL or a domain comparison.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || trim(value).empty()) return fallback;
    return trim(value);
}

// The callback sees each parse event with its depth and throws at the first one past the limit, so
// a deep document is abandoned midway instead of being built whole. Returning true keeps the
// value. The length_error is not a Json exception, hence the second catch; both become an ordinary
// failure.
Result<Json> parse_answer(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxAnswerDepth)
                throw std::length_error("nested deeper than " + std::to_string(kMaxAnswerDepth) +
                                        " levels");
            return true;
        });
    } catch (const Json::exception& e) {
        return fail(e.what());
    } catch (const std::length_error& e) {
        return fail(e.what());
    }
}

std::string too_large_text() {
    return "answer larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
}

// Every request here is built through this function, so the time-out and the size cap hold for
// token and payment calls alike.
http::Request teya_request(std::string method, std::string url) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout_ms = kRequestTimeoutMs;
    request.max_body_bytes = kMaxAnswerBytes;
    return request;
}

// Runs as the cache's fetch callback, outside its lock. A transport failure is reported here;
// anything the service did answer, error statuses included, is judged by read_teya_token_reply.
Result<FetchedToken> fetch_token(const std::string& url, const std::string& client_id,
                                 const std::string& client_secret) {
    auto request = teya_request("POST", url);
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = http::form_encode({{"grant_type", "client_credentials"},
                                      {"client_id", client_id},
                                      {"client_secret", client_secret},
                                      {"scope", std::string(kScope)}});
    auto response = http::perform(request);
    if (!response) return fail("Teya token request failed: " + response.error());
    return read_teya_token_reply(*response);
}

// The scheme and host libcurl will use for this address (numeric hosts in their normal form,
// names lower-cased, without a final dot), or nothing when it cannot parse it.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // With flags 0 libcurl does not guess a missing scheme, so an address without one fails to
    // parse.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // curl_url_get allocates the text, so it is copied in lower case and then released with
    // curl_free.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
        std::string out = ascii_lower(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    if (host->back() == '.') host->pop_back();
    return std::pair{std::move(*scheme), std::move(*host)};
}

bool is_loopback_host(const std::string& host) {
    if (host == "[::1]") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The added dot keeps the match on a label boundary: for "teya.com", "api.teya.com" matches and
// "notteya.com" does not. A blank domain matches no host.
bool in_domain(const std::string& host, std::string_view domain) {
    std::string d = ascii_lower(trim(domain));
    if (d.empty()) return false;
    return host == d || host.ends_with("." + d);
}

std::string http_error(const http::Response& response) {
    return "Teya HTTP " + std::to_string(response.status) + ": " + response.body;
}

}  // namespace

// Size is tested before status and JSON, so an oversized answer is reported as such whatever its
// status.
Result<FetchedToken> read_teya_token_reply(const http::Response& response) {
    if (response.body_too_large) return fail("Failed to read Teya token: " + too_large_text());
    if (!response.is_success())
        return fail("Teya token HTTP " + std::to_string(response.status) + ": " + response.body);
    auto answer = parse_answer(response.body);
    if (!answer)
        return fail("Invalid Teya token JSON: " + answer.error() + " (" + response.body + ")");

    // Both pointers look into `answer`, which has to outlive them. An answer that is valid JSON
    // but no object leaves them null and ends as a missing access_token.
    const Json* token = nullptr;
    const Json* expires_in = nullptr;
    if (answer->is_object()) {
        if (auto it = answer->find("access_token"); it != answer->end()) token = &*it;
        if (auto it = answer->find("expires_in"); it != answer->end()) expires_in = &*it;
    }
    if (token == nullptr || !token->is_string() ||
        trim(token->get_ref<const std::string&>()).empty())
        return fail("Teya token response missing access_token");
    // Only a non-negative whole number is used. A string such as "7200", a fraction or a negative
    // number keeps the 3600, which teya_token_lifetime then turns into 3480 seconds.
    std::uint64_t seconds = 3600;
    if (expires_in != nullptr && expires_in->is_number_unsigned())
        seconds = expires_in->get<std::uint64_t>();
    return FetchedToken{trim(token->get_ref<const std::string&>()), teya_token_lifetime(seconds)};
}

// Accepts any well-formed JSON document without looking at its fields; what the payment's state
// means is left to the page.
Result<Json> read_teya_answer(const http::Response& response) {
    if (response.body_too_large) return fail("Failed to read Teya response: " + too_large_text());
    if (!response.is_success()) return fail(http_error(response));
    auto answer = parse_answer(response.body);
    if (!answer) return fail("Invalid Teya JSON: " + answer.error() + " (" + response.body + ")");
    return std::move(*answer);
}

TeyaSettings TeyaSettings::from_env() {
    TeyaSettings defaults;
    // The values are matched to the members by position, and all four are strings, so reordering
    // the struct without this list would swap settings with no compile error.
    return TeyaSettings{
        env_or("QRN_TEYA_IDENTITY_URL", defaults.identity_url),
        env_or("QRN_TEYA_SANDBOX_IDENTITY_URL", defaults.sandbox_identity_url),
        env_or("QRN_TEYA_SANDBOX_DOMAIN", defaults.sandbox_domain),
        env_or("QRN_TEYA_DOMAIN", defaults.domain),
    };
}

std::string TeyaSettings::token_url(std::string_view base_url) const {
    bool sandbox = base_url.find(sandbox_domain) != std::string_view::npos;
    return (sandbox ? sandbox_identity_url : identity_url) + std::string(kTokenPath);
}

TeyaTokenCache::TeyaTokenCache(Clock clock) : clock_(std::move(clock)) {}

// The caller must hold mutex_, since this reads the slot. A token still counts as fresh at the
// exact moment of its expiry.
bool TeyaTokenCache::fresh_for(const std::string& client_id) const {
    return slot_ && slot_->client_id == client_id && clock_() <= slot_->expiry;
}

Result<std::string> TeyaTokenCache::get(const std::string& client_id,
                                        const std::function<Result<FetchedToken>()>& fetch) {
    std::unique_lock lock(mutex_);
    if (fresh_for(client_id)) return slot_->access_token;
    if (fetching_.contains(client_id)) {
        // Every finished fetch wakes all waiters, including those for other clients, so the
        // condition is tested again on each wake-up. After a failed fetch, the first waiter to get
        // the lock registers its own and the others wait for that one, so retries for one client
        // run in turn.
        fetch_done_.wait(lock,
                         [&] { return fresh_for(client_id) || !fetching_.contains(client_id); });
        if (fresh_for(client_id)) return slot_->access_token;
    }
    // Registered under the same lock as the checks above, so no other caller can slip in between
    // and miss this fetch.
    ++fetching_[client_id];
    // The lock must be free from here on: a slow request would otherwise hold up every client, and
    // Done locks the same non-recursive mutex again.
    lock.unlock();
    // Whatever way the fetch ends, even by an exception, the callers waiting for it are let go.
    Result<FetchedToken> fetched = fail("Teya token request failed");
    // Declared after `fetched`, so it is destroyed first and can still read it. If fetch() throws,
    // `fetched` holds its initial failure and the slot stays as it was.
    struct Done {
        TeyaTokenCache& cache;
        const std::string& client_id;
        Result<FetchedToken>& fetched;
        ~Done() {
            {
                std::lock_guard relock(cache.mutex_);
                if (--cache.fetching_[client_id] == 0) cache.fetching_.erase(client_id);
                // A success replaces the slot even when it held another client's token; a failure
                // leaves it alone. The lifetime is counted from the end of the fetch.
                if (fetched)
                    cache.slot_ =
                        Slot{client_id, fetched->access_token, cache.clock_() + fetched->lifetime};
            }
            // Notified after the inner block has released the mutex, so woken callers can take it
            // at once.
            cache.fetch_done_.notify_all();
        }
    } done{*this, client_id, fetched};
    fetched = fetch();
    if (!fetched) return fail(fetched.error());
    return fetched->access_token;
}

Result<std::string> teya_base_url(std::string_view base_url, const TeyaSettings& settings) {
    std::string base = trim(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return fail("Teya base_url is required");
    if (!base.starts_with("https://") && !base.starts_with("http://"))
        return fail("Teya base_url must be http(s)");
    auto where = scheme_and_host(base);
    bool allowed =
        where && (is_loopback_host(where->second) ||
                  (where->first == "https" && (in_domain(where->second, settings.domain) ||
                                               in_domain(where->second, settings.sandbox_domain))));
    if (!allowed)
        return fail("Teya base_url not allowed: " + base.substr(0, 200) +
                    " (the card service is reached only over https:// on " + settings.domain +
                    " or " + settings.sandbox_domain + ", or at a loopback address)");
    return base;
}

std::chrono::seconds teya_token_lifetime(std::uint64_t expires_in) {
    // The comparison comes before the subtraction because the type is unsigned: 90 - 120 would
    // wrap to a huge number. So 3600 gives 3480, while 150 gives 30 and 90 gives 0, both raised to
    // 60 by the clamp.
    std::uint64_t seconds = expires_in < 120 ? 0 : expires_in - 120;
    seconds = std::clamp<std::uint64_t>(seconds, 60, kMaxTokenLifetimeSeconds);
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Checks nothing itself: teya_create_payment has already refused blank IDs and amounts below 1. An
// amount_minor of 1250 with currency " gbp" goes out as 1250 and "GBP".
Json teya_payment_body(const TeyaPaymentRequest& request) {
    std::string currency = ascii_upper(trim(request.currency));
    if (currency.empty()) currency = "GBP";
    std::string epos = trim(request.epos_instance_id.value_or(""));
    if (epos.empty()) epos = "quorvane-desktop";

    Json amount = Json::object();
    amount["amount"] = request.amount_minor;
    amount["currency"] = currency;
    amount["tip"] = 0;
    Json body = Json::object();
    body["store_id"] = trim(request.store_id);
    body["terminal_id"] = trim(request.terminal_id);
    body["requested_amount"] = std::move(amount);
    body["transaction_type"] = "SALE";
    body["merchant_reference"] = trim(request.merchant_reference);
    body["payment_method"] = "CARD";
    body["epos_instance_id"] = epos;
    return body;
}

// The client credentials win when both are present. With only one of them the access_token is used
// as given, without the cache or any expiry check.
Result<std::string> get_teya_access_token(TeyaState& teya, const TeyaCredentials& credentials,
                                          std::string_view base_url) {
    std::string client_id = trim(credentials.client_id.value_or(""));
    std::string client_secret = trim(credentials.client_secret.value_or(""));
    if (client_id.empty() || client_secret.empty()) {
        std::string token = trim(credentials.access_token);
        if (token.empty()) return fail("Teya access_token or client credentials are required");
        return token;
    }
    std::string url = teya.settings.token_url(base_url);
    // The lambda runs inside get() on this thread, so its references to the local strings stay
    // valid.
    return teya.tokens.get(client_id, [&] { return fetch_token(url, client_id, client_secret); });
}

Result<Json> teya_create_payment(TeyaState& teya, const TeyaCredentials& credentials,
                                 std::string_view base_url, const TeyaPaymentRequest& request) {
    // These checks need no network, so a bad request is refused before a token is asked for.
    if (trim(request.store_id).empty() || trim(request.terminal_id).empty())
        return fail("Teya store_id and terminal_id are required");
    if (request.amount_minor < 1) return fail("Teya amount_minor must be positive");
    auto base = QRN_TRY(teya_base_url(base_url, teya.settings));
    Json body = teya_payment_body(request);
    auto token = QRN_TRY(get_teya_access_token(teya, credentials, base));

    // The idempotency key is new on each call, so a second call for the same merchant_reference
    // carries a different one. The request is sent once, with no retry here.
    auto http_request = teya_request("POST", base + "/poslink/v3/payment-requests");
    http_request.headers = {{"Authorization", "Bearer " + token},
                            {"Content-Type", "application/json"},
                            {"Accept", "application/json"},
                            {"Idempotency-Key", new_uuid_v4()}};
    http_request.body = dump_json(body);
    auto response = http::perform(http_request);
    if (!response) return fail("Teya create payment request failed: " + response.error());
    return read_teya_answer(*response);
}

Result<Json> teya_get_payment(TeyaState& teya, const TeyaCredentials& credentials,
                              std::string_view base_url, std::string_view payment_request_id) {
    std::string id = trim(payment_request_id);
    if (id.empty()) return fail("payment_request_id is required");
    auto base = QRN_TRY(teya_base_url(base_url, teya.settings));
    auto token = QRN_TRY(get_teya_access_token(teya, credentials, base));

    // Requests made before the v3 API are only known to v1, newer ones possibly only to v3.
    std::string pending = "Teya payment request not found: " + id;
    // A transport failure or an error status moves on to the next version, and `pending` keeps the
    // latest reason. If v1 answers 404 and v3 answers 500, the caller sees the 500. The ID is
    // percent-encoded so that a slash in it cannot change the path.
    for (std::string_view version : {"v1", "v3"}) {
        auto request = teya_request("GET", base + "/poslink/" + std::string(version) +
                                               "/payment-requests/" + http::percent_encode(id));
        request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
        auto response = http::perform(request);
        if (!response) {
            pending = "Teya get payment request failed: " + response.error();
            continue;
        }
        // An oversized answer is not tried again on v3; it goes to read_teya_answer, which reports
        // it. A success with invalid JSON ends the loop in the same way.
        if (!response->body_too_large && !response->is_success()) {
            pending = http_error(*response);
            continue;
        }
        return read_teya_answer(*response);
    }
    return fail(pending);
}

}  // namespace qrn::payments
