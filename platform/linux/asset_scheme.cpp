// The scheme that serves the program's pages (tovrik://localhost/...) from the embedded assets,
// each with its content type, nosniff, and the pages' Content-Security-Policy; every other host
// and every unknown path gets a 404.
#include <libsoup/soup.h>

#include <cstring>
#include <optional>

#include "platform/linux/shell_internal.h"

namespace platform::shell_internal {

namespace {

// "tovrik://localhost/renderer/index?x#y" -> "/renderer/index"; empty when the host is not ours.
std::string asset_key(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string key;
    const char* host = g_uri_get_host(parsed);
    if (host && std::strcmp(host, kHost) == 0) {
        const char* path = g_uri_get_path(parsed);
        key = path && *path ? path : "/";
    }
    g_uri_unref(parsed);
    return key;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const std::string key = asset_key(webkit_uri_scheme_request_get_uri(request));
    std::optional<ServedAsset> asset;
    if (!key.empty() && state && state->config.load_asset) asset = state->config.load_asset(key);

    GBytes* bytes = asset ? g_bytes_new(asset->body.data(), asset->body.size()) : g_bytes_new(nullptr, 0);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (asset) {
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
        // The header set replaces what set_content_type gave; with nosniff the type must be in it.
        soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
        if (asset->mime.rfind("text/html", 0) == 0 && !state->config.page_csp.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", state->config.page_csp.c_str());
    } else {
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        soup_message_headers_append(headers, "Content-Type", "text/plain");
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

}  // namespace platform::shell_internal
