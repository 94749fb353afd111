#include "platform/url.h"

#include "platform/process.h"

#include <gio/gio.h>

#include <string>

namespace platform {

bool url_allowed(std::string_view url) {
    std::string text(url);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    g_uri_unref(parsed);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool open_url(std::string_view url) {
    if (!url_allowed(url)) return false;
    std::string text(url);
    GError* err = nullptr;
    // The browser gets the user's environment, not the variables this program set for itself.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : own_env_names()) g_app_launch_context_unsetenv(context, name.c_str());
    gboolean ok = g_app_info_launch_default_for_uri(text.c_str(), context, &err);
    g_object_unref(context);
    if (err) g_error_free(err);
    return ok != FALSE;
}

}  // namespace platform
