/*
 * Serves the interface's files to WebKit out of the resources built into the program, and prepares
 * the filter that limits where pages may connect. register_assets() comes first: it registers the
 * bundle and names serve_asset() as the handler of the scheme. Each request then turns its path
 * into a resource name, opens it as a stream and answers with a content type and the security
 * policy. The filter is compiled separately and asynchronously, so its result arrives through a
 * callback after compile_connection_filter() has returned.
 */
#include "shell/gtk/assets.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"

// Declared by hand with C linkage; register_assets() calls it ahead of the scheme because
// open_asset() searches only resources registered in the process.
extern "C" void qrn_ui_register_resource(void);

namespace qrn::gtk {

namespace {

// No slash at the end, because request paths bring their own: "/app.js" is looked up as this root
// followed by "/app.js".
constexpr const char* kResourceRoot = "/com/quorvane/pos/ui";

// Returns null when the resource does not exist; otherwise the caller owns the stream and must
// unref it. `size` is the length of the unpacked content, which matches what the stream yields
// even for a compressed entry.
GInputStream* open_asset(const std::string& resource, gsize& size) {
    if (!g_resources_get_info(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, nullptr,
                              nullptr))
        return nullptr;
    return g_resources_open_stream(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The bare origin shows the start page. The replacement happens before the lookup, so the
    // content type is also chosen from "/index.html".
    if (path.empty() || path == "/") path = "/index.html";
    std::string resource = std::string(kResourceRoot) + path;

    gsize size = 0;
    GInputStream* stream = open_asset(resource, size);
    if (stream == nullptr) {
        // The request is finished with an error here, so a missing file ends the load instead of
        // leaving it pending. The error remains ours to free.
        GError* not_found = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        "%s not found in the interface", path.c_str());
        webkit_uri_scheme_request_finish_error(request, not_found);
        g_error_free(not_found);
        return;
    }

    // The response takes its own reference to the stream, so both local references are dropped at
    // the end. The headers are different: they are handed over and must not be freed here.
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset_content_type(path));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// Only what the interface uses: its own files (and data: pictures), no frames, no eval, no
// plugins, and connections to nothing but itself and the station network (ws: on the LAN, at
// whatever address the till has). Forms never navigate: the pages handle them in script.
const char* const kContentSecurityPolicy =
    "default-src 'none'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; "
    "font-src 'self' data:; "
    "connect-src 'self' ws:; "
    "frame-src 'none'; "
    "child-src 'none'; "
    "worker-src 'none'; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'; "
    "frame-ancestors 'none'";

namespace {

// Content blocker rules: their patterns have no alternation, so one rule per scheme.
constexpr std::string_view kConnectionRules = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

}  // namespace

// Returns before the filter is ready. `done` is called once, also after a failed compilation,
// because the shell holds back its windows' pages until it hears the outcome.
void compile_connection_filter(std::function<void(WebKitUserContentFilter*)> done) {
    std::error_code ec;
    auto dir = std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier / "content-filters";
    // The error_code overload keeps a failure from throwing; the save below reports its own error
    // to the callback.
    std::filesystem::create_directories(dir, ec);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    // Wraps the rules without copying them, which works because the constant lives as long as the
    // program.
    GBytes* rules = g_bytes_new_static(kConnectionRules.data(), kConnectionRules.size());
    // The fixed identifier makes each start replace the stored filter instead of adding another.
    webkit_user_content_filter_store_save(
        store, "qrn-connections", rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy of `done` passed as user data, so it is freed when this
            // callback ends. The copy is needed because the function's own parameter is gone by
            // then.
            std::unique_ptr<std::function<void(WebKitUserContentFilter*)>> done(
                static_cast<std::function<void(WebKitUserContentFilter*)>*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (error != nullptr) {
                log_stderr(std::string("[WARN] the pages' connection filter could not be "
                                       "compiled (") +
                           error->message +
                           "); the content security policy alone limits their connections");
                g_error_free(error);
            }
            (*done)(filter);
            // Drops the reference from creating the store, kept until now so that the store
            // outlasts the save.
            g_object_unref(source);
        },
        new std::function<void(WebKitUserContentFilter*)>(std::move(done)));
    g_bytes_unref(rules);
}

// Matches on the end of the path, case-sensitively: "/img/logo.png" gives image/png, but
// "/img/logo.PNG" falls through to the default. The returned texts are literals, so callers never
// free them.
const char* asset_content_type(std::string_view path) {
    // The interface's own file kinds; the system's MIME database is not always installed.
    struct Kind {
        std::string_view suffix;
        const char* type;
    };
    // Each suffix includes its dot, so no two rows match the same path and their order does not
    // matter: "data.json" does not end in ".js".
    static constexpr Kind kinds[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".txt", "text/plain"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& kind : kinds)
        if (path.ends_with(kind.suffix)) return kind.type;
    // A new kind of file in the bundle needs a row above, or it is served as plain binary data.
    return "application/octet-stream";
}

void register_assets(WebKitWebContext* context) {
    qrn_ui_register_resource();
    // serve_asset() keeps no state between requests, so it gets neither user data nor a function
    // to free it.
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, nullptr, nullptr);
    // Page fetches of its own assets (fetch("data.json")) must pass CORS checks.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), kAssetScheme);
}

}  // namespace qrn::gtk
