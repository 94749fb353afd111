// The bridge between the shell and its pages. Commands arrive as script messages with replies,
// accepted only from a view that shows our origin; each gets exactly one answer, sent on the main
// thread. Events go to the pages as call arguments, never as script text.
#include <atomic>
#include <exception>
#include <memory>

#include "platform/json_depth.h"
#include "platform/linux/shell_internal.h"
#include "platform/linux/shell_scripts.h"

namespace platform {

namespace shell_internal {

namespace {

constexpr const char* kOpenUrlCommand = "shell_open_url";

// Empty until set_page_tap fills it, so answers and events test it before calling.
PageTap& page_tap() {
    static PageTap tap;
    return tap;
}

// --- commands ---------------------------------------------------------------------------------------

class ScriptReply : public Responder {
public:
    // Takes its own references to the reply and the context, because a command may answer long
    // after the signal handler has returned.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx, std::string window)
        : reply_(webkit_script_message_reply_ref(reply)),
          ctx_(JSC_CONTEXT(g_object_ref(ctx))),
          window_(std::move(window)) {}
    // A command that drops its last reference without answering still gets an error sent, so the
    // page is not left waiting. The references are given up on the main thread, since the last
    // owner may let go on another one.
    ~ScriptReply() override {
        if (!answered_.exchange(true)) send_now(false, "The command ended without an answer.");
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* ctx = ctx_;
        post_main([reply, ctx] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    }
    void resolve(Json value) override {
        // The exchange lets the first answer through and drops later ones: after a resolve, a
        // reject finds true here and returns.
        if (answered_.exchange(true)) return;
        send_now(true, std::move(value));
    }
    void reject(std::string message) override {
        if (answered_.exchange(true)) return;
        send_now(false, std::move(message));
    }

private:
    // `value` is the result when `ok` is set and the error text otherwise.
    void send_now(bool ok, Json value) {
        Json reply =
            ok ? Json{{"ok", true}, {"value", std::move(value)}} : Json{{"ok", false}, {"error", std::move(value)}};
        // Invalid UTF-8 is replaced, where the default handler would throw.
        std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The posted task holds references of its own and copies of the text and label, never
        // `this`: the responder may be gone when it runs.
        WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
        JSCContext* ctx = JSC_CONTEXT(g_object_ref(ctx_));
        post_main([r, ctx, text = std::move(text), window = window_] {
            if (page_tap()) page_tap()({window, "answer", "", text});
            JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
            // A failed command also comes back as an ordinary return value; the page tells it
            // apart by `ok` being false.
            webkit_script_message_reply_return_value(r, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(r);
            g_object_unref(ctx);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
    std::string window_;
    std::atomic<bool> answered_{false};
};

gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    ShellWindow* win = nullptr;
    for (auto& w : state->windows)
        if (w.content == ucm) win = &w;
    // Made before the checks so that refusals go out by the same path as answers. The label is
    // empty when no window owns this content manager.
    auto responder =
        std::make_shared<ScriptReply>(reply, jsc_value_get_context(value), win ? win->def.label : std::string());
    // Only our own pages may call commands.
    if (!win || !win->view || !shows_our_origin(win->view)) {
        responder->reject("Commands are only accepted from the program's own pages.");
        return TRUE;
    }
    // Stays null when the value has no JSON form or is nested too deeply, and a parse error gives
    // a discarded value instead of an exception. Neither is an object, so the test below rejects
    // both.
    Json message;
    if (char* json = jsc_value_to_json(value, 0)) {
        if (json_depth_within(json)) message = Json::parse(json, nullptr, false);
        g_free(json);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder->reject("Malformed command message.");
        return TRUE;
    }
    CommandCall call;
    call.name = message["cmd"].get<std::string>();
    // Handlers can count on an object: missing arguments, or an array such as [1], become {}.
    call.args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
    call.responder = responder;
    call.window = win->def.label;

    // Answered here, before the dispatch hook, so the hook never sees this command.
    if (call.name == kOpenUrlCommand) {
        const Json* url = call.args.contains("url") ? &call.args["url"] : nullptr;
        if (url && url->is_string() && open_url(url->get<std::string>())) responder->resolve(nullptr);
        else responder->reject("The address cannot be opened.");
        return TRUE;
    }
    bool handled = false;
    try {
        handled = state->hooks.dispatch && state->hooks.dispatch(app_handle(), call);
    } catch (const std::exception& e) {
        // Has no effect when the command had already answered before it threw.
        responder->reject(e.what());
        return TRUE;
    }
    // A handled command may keep the responder and answer later; only an unknown name, or a
    // missing hook, is rejected here.
    if (!handled) responder->reject("Command " + call.name + " not found");
    return TRUE;
}

// --- events -----------------------------------------------------------------------------------------

constexpr const char* kEmitBody =
    "if (window.__TSD__ && window.__TSD__.__emit) window.__TSD__.__emit(name, JSON.parse(payload));";

// Runs on the main thread, from the tasks that emit and emit_to post. The payload travels as JSON
// text and is parsed in the page; a page without the receiving object ignores the event.
void emit_to_view(const ShellWindow& w, const std::string& event, const std::string& payload) {
    if (page_tap()) page_tap()({w.def.label, "event", event, payload});
    WebKitWebView* view = w.view;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "name", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&dict, "payload", g_variant_new_string(payload.c_str()));
    GVariant* args = g_variant_dict_end(&dict);
    // No callback is given, so a failure in the page's handler goes unreported here.
    webkit_web_view_call_async_javascript_function(view, kEmitBody, -1, args, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

}  // namespace

void attach_page_bridge(ShellWindow& w) {
    w.content = webkit_user_content_manager_new();
    // Both scripts run at document start, ahead of the page's own, and in the top frame only, so
    // embedded frames do not get them.
    for (const char* source : {kShellInitScript, kLinkClickScript}) {
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w.content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "tsd", nullptr);
    // The handler receives no window; it finds the sender by comparing content managers, so each
    // window needs one of its own.
    g_signal_connect(w.content, "script-message-with-reply-received::tsd", G_CALLBACK(on_script_message), nullptr);
}

}  // namespace shell_internal

using namespace shell_internal;

void set_page_tap(PageTap tap) { page_tap() = std::move(tap); }

void AppHandle::emit(const std::string& event, const Json& payload) const {
    // Serialised on the calling thread, so the posted task does not depend on the caller's payload
    // staying alive.
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    post_main([event, text] {
        // The shell state may be absent by the time the task runs; the event is then dropped.
        if (!state) return;
        for (auto& w : state->windows)
            if (w.view) emit_to_view(w, event, text);
    });
}

void AppHandle::emit_to(const std::string& label, const std::string& event, const Json& payload) const {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    post_main([label, event, text] {
        // The label is looked up when the task runs, not when the event is emitted: a window that
        // has gone or has no view by then gets nothing.
        if (ShellWindow* w = find_window(label); w && w->view) emit_to_view(*w, event, text);
    });
}

}  // namespace platform
