// The reference of the start-up benchmark: the least a WebKitGTK program with our kind of page
// does. One window, one page from a custom scheme with a Content-Security-Policy header, its
// script sends one message and gets its answer. On that message it prints "ready <Unix ms>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<script src=\"bare://localhost/app.js\"></script></head><body><p id=\"s\">starting</p></body></html>";
constexpr const char* kScript =
    "window.webkit.messageHandlers.bare.postMessage('ready').then(function (r) {"
    "  document.getElementById('s').textContent = r; });";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const bool script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/app.js") == 0;
    const char* body = script ? kScript : kPage;
    // The stream reads the constant in place, without a copy and with no free function. That holds
    // only because both bodies have static storage and outlive every request.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_content_type(response, script ? "text/javascript" : "text/html");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // 'self' without 'unsafe-inline' refuses inline scripts, which is why kPage loads its script
    // from /app.js on the same scheme and host.
    soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'self'; script-src 'self'");
    // The response takes over the headers, so they are not released below, unlike the response and
    // the stream, whose references are still ours.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // Wall-clock time rather than a steady clock, so that another process can subtract its own
    // start time from the printed value.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::printf("ready %lld\n", static_cast<long long>(ms));
    // Stdout into a pipe is fully buffered, and gtk_main keeps the process running. Without the
    // flush the reader would not see the line until the window closes.
    std::fflush(stdout);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "ok");
    // Settles the promise that postMessage returned in kScript, whose callback then replaces
    // "starting" with "ok".
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name has to agree in three places: here, in the signal's detail after "::", and in
    // messageHandlers.bare in kScript. The null world name means the page's own script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
    // Both properties can be set only at construction. The view needs this context to know the
    // scheme and this manager to deliver the message, so both are prepared first.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
