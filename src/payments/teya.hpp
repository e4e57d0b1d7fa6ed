#pragma once

// Card payments through Teya's cloud terminals: the till creates a payment request for a store
// and terminal, the terminal shows it to the customer, and the till reads its state back. Teya's
// JSON answers go back to the page unchanged.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn::payments {

// The identity service is ours to configure (the payment API's base URL comes from the page).
// Read from QRN_TEYA_IDENTITY_URL, QRN_TEYA_SANDBOX_IDENTITY_URL, QRN_TEYA_SANDBOX_DOMAIN and
// QRN_TEYA_DOMAIN; unset or blank keeps Teya's public addresses.
struct TeyaSettings {
    std::string identity_url = "https://id.teya.com";
    std::string sandbox_identity_url = "https://id.teya.xyz";
    std::string sandbox_domain = "teya.xyz";  // a base URL holding this text is a sandbox one
    std::string domain = "teya.com";          // where the production payment API lives

    static TeyaSettings from_env();
    // Where tokens for this (checked) base URL come from, path included.
    std::string token_url(std::string_view base_url) const;
};

struct FetchedToken {
    std::string access_token;
    std::chrono::seconds lifetime;
};

// One slot: the latest token and the client ID it was fetched for. The lock guards the slot
// only, never a request. Callers that find a fetch for their client already on its way wait
// for that one instead of sending their own, so a burst of payments asks for one token; a
// caller whose wait ends without a token fetches for itself.
class TeyaTokenCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TeyaTokenCache(Clock clock = &std::chrono::steady_clock::now);

    Result<std::string> get(const std::string& client_id,
                            const std::function<Result<FetchedToken>()>& fetch);

  private:
    bool fresh_for(const std::string& client_id) const;

    struct Slot {
        std::string client_id;
        std::string access_token;
        std::chrono::steady_clock::time_point expiry;
    };

    Clock clock_;
    std::mutex mutex_;
    std::condition_variable fetch_done_;
    std::optional<Slot> slot_;
    std::map<std::string, int> fetching_;  // client ID -> fetches on their way
};

// The process-wide Teya state handed to both commands.
struct TeyaState {
    explicit TeyaState(TeyaSettings settings = {},
                       TeyaTokenCache::Clock clock = &std::chrono::steady_clock::now)
        : settings(std::move(settings)), tokens(std::move(clock)) {}

    TeyaSettings settings;
    TeyaTokenCache tokens;
};

struct TeyaCredentials {
    std::string access_token;  // used when the client credentials are not both given
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
};

struct TeyaPaymentRequest {
    std::string store_id;
    std::string terminal_id;
    std::int64_t amount_minor = 0;  // in the currency's minor unit (pence, cents)
    std::string currency;           // blank: GBP
    std::string merchant_reference;
    std::optional<std::string> epos_instance_id;  // absent or blank: "quorvane-desktop"
};

// Trimmed, without trailing slashes, http(s), and an address the token may go to: https:// on
// the production or sandbox domain (or a name under it), or a loopback address written as one
// (a test's own server). Decided from the text alone, before any look-up or connection.
Result<std::string> teya_base_url(std::string_view base_url, const TeyaSettings& settings);

// How long a token with this `expires_in` stays in the cache: two minutes less, at least one.
std::chrono::seconds teya_token_lifetime(std::uint64_t expires_in);

// The identity service's answer to a token request: a non-blank access_token and its lifetime
// (an absent or unusable expires_in counts as an hour), or why there is none.
Result<FetchedToken> read_teya_token_reply(const http::Response& response);

// A payment API answer: its JSON document, or the error its status, size or text makes.
Result<Json> read_teya_answer(const http::Response& response);

// The request body, keys in the order Teya documents them.
Json teya_payment_body(const TeyaPaymentRequest& request);

Result<std::string> get_teya_access_token(TeyaState& teya, const TeyaCredentials& credentials,
                                          std::string_view base_url);

Result<Json> teya_create_payment(TeyaState& teya, const TeyaCredentials& credentials,
                                 std::string_view base_url, const TeyaPaymentRequest& request);

Result<Json> teya_get_payment(TeyaState& teya, const TeyaCredentials& credentials,
                              std::string_view base_url, std::string_view payment_request_id);

}  // namespace qrn::payments
