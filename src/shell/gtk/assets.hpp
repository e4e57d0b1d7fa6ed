#pragma once

// The embedded interface: the files under ui/, compiled into the executable as a compressed
// GResource and served to the web views through the "qrn" URI scheme with the content security
// policy on every response.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace qrn::gtk {

inline constexpr const char* kAssetScheme = "qrn";
inline constexpr std::string_view kAssetOrigin = "qrn://localhost/";

// The policy the pages run under. `ws:` to any host is allowed so a kitchen display can reach the
// till's station network on another machine of the restaurant.
extern const char* const kContentSecurityPolicy;

// What the policy cannot say: its `ws:` also admits http: and https: to any host, so this filter
// of WebKit's content blocker refuses those (and wss:, ftp:, file:) for every load of a page.
// Compiled into the user's cache folder; `done` gets it on the UI thread, or null, with a
// warning, when WebKit cannot compile it.
void compile_connection_filter(std::function<void(WebKitUserContentFilter*)> done);

// Registers the resource bundle and the URI scheme on the context (once per process).
void register_assets(WebKitWebContext* context);

// Content type of an asset from its file name.
const char* asset_content_type(std::string_view path);

}  // namespace qrn::gtk
