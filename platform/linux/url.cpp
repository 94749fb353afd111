#include "platform/url.h"

#include "platform/fs.h"
#include "platform/process.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <string>

namespace platform {

namespace {

// The address's scheme in lower case; empty when it does not parse.
std::string scheme_of(const std::string& url) {
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "";
    std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    g_uri_unref(parsed);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

// Runs in the browser's process before its program starts: only async-signal-safe calls.
void give_start_mask(gpointer mask) { ::umask(static_cast<mode_t>(GPOINTER_TO_INT(mask))); }

}  // namespace

bool url_allowed(std::string_view url) {
    const std::string scheme = scheme_of(std::string(url));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool open_url(std::string_view url) {
    if (!url_allowed(url)) return false;
    std::string text(url);
    GError* err = nullptr;
    // The browser gets the user's environment and file-creation mask, not what this program set
    // for itself.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : own_env_names()) g_app_launch_context_unsetenv(context, name.c_str());
    gboolean ok = FALSE;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme_of(text).c_str());
    const int mask = start_file_mask();
    if (handler && G_IS_DESKTOP_APP_INFO(handler) && mask >= 0) {
        GList uris{text.data(), nullptr, nullptr};
        ok = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, context, G_SPAWN_SEARCH_PATH,
                                                       give_start_mask, GINT_TO_POINTER(mask), nullptr, nullptr, &err);
    } else {
        ok = g_app_info_launch_default_for_uri(text.c_str(), context, &err);
    }
    if (handler) g_object_unref(handler);
    g_object_unref(context);
    if (err) g_error_free(err);
    return ok != FALSE;
}

}  // namespace platform
