#pragma once

// The embedded interface: the files under ui/, compiled into the executable as a compressed
// GResource and served to the web views through the "qrn" URI scheme with the content security
// policy on every response.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qrn::gtk {

inline constexpr const char* kAssetScheme = "qrn";
inline constexpr std::string_view kAssetOrigin = "qrn://localhost/";

// The policy the pages run under. `ws:` to any host is allowed beside the loopback entries so a
// kitchen display can reach the till's station server on another machine of the restaurant.
// Policy matching lets a `ws:` source match http: and https: addresses too, so plain http
// connections are no longer limited to the loopback host; the browser's CORS rules still apply.
extern const char* const kContentSecurityPolicy;

// Registers the resource bundle and the URI scheme on the context (once per process).
void register_assets(WebKitWebContext* context);

// Content type of an asset from its file name.
const char* asset_content_type(std::string_view path);

}  // namespace qrn::gtk
