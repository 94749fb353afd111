/*
 * Turns the player's hotkey text into one registered global shortcut, and its press into an event
 * for the pages. Registering drops what was there before, then normalises and parses the text. A
 * new choice is stored only after its registration succeeded; otherwise the stored one is
 * registered again, which is why the store is the reference for both start-up and recovery.
 */
#include "app/spike/spike_hotkey.h"

#include "app/startup.h"
#include "core/event_log.h"
#include "platform/text.h"

namespace app {

namespace {

constexpr const char* kDefaultHotkey = "F9";

}  // namespace

std::string normalize_accel_token(std::string_view token) {
    if (token.size() == 1) {
        const char c = token[0];
        // For 'f' the offset from 'a' is 5, and 'A' + 5 is 'F', giving "KeyF".
        if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
        if (c >= '0' && c <= '9') return std::string("Digit") + c;
    }
    return std::string(token);
}

std::string normalize_accelerator(std::string_view accel) {
    // "ctrl + k" becomes "ctrl+KeyK". Empty tokens are kept, so "a++" becomes "KeyA++" and the
    // parser still sees the text's real shape.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = accel.find('+', start);
        const std::string_view token = accel.substr(start, plus == std::string_view::npos ? accel.npos : plus - start);
        out += normalize_accel_token(platform::trim_ascii_space(token));
        if (plus == std::string_view::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

bool register_spike_hotkey(platform::GlobalShortcuts& shortcuts, const std::string& accel) {
    // Comes first even when the new text proves unusable, so a failure leaves no shortcut
    // registered and the caller must restore one.
    shortcuts.unregister_all();
    bool ok = false;
    if (auto parsed = platform::parse_accelerator(normalize_accelerator(accel)))
        ok = shortcuts.register_shortcut(*parsed);
    core::log_step("hotkey:register", {{"hotkey", accel}, {"ok", ok}});
    return ok;
}

std::string stored_hotkey(const Store& store) {
    Json value = store.get("spikeHotkey", kDefaultHotkey);
    return value.is_string() ? value.get<std::string>() : kDefaultHotkey;
}

Json spike_set_hotkey(platform::GlobalShortcuts& shortcuts, Store& store, const std::string& accel) {
    if (register_spike_hotkey(shortcuts, accel)) {
        // Stored as given, not normalised; each registration normalises it afresh.
        store.set("spikeHotkey", accel);
        return {{"hotkey", accel}, {"ok", true}};
    }
    // Nothing was stored for the refused text, so this still reads the earlier choice.
    const std::string previous = stored_hotkey(store);
    register_spike_hotkey(shortcuts, previous);
    return {{"hotkey", previous}, {"ok", false}};
}

Json cmd_spike_get_hotkey(CommandContext& ctx, const std::vector<Json>&) { return stored_hotkey(*ctx.store); }

Json cmd_spike_set_hotkey(CommandContext& ctx, const std::vector<Json>& args) {
    return spike_set_hotkey(platform::global_shortcuts(), *ctx.store, args.at(0).get<std::string>());
}

void on_shortcut(const platform::AppHandle& app, const platform::Accelerator&, platform::KeyState state) {
    // Every registered shortcut is the spike hotkey; a release does nothing.
    if (state == platform::KeyState::Pressed) app.emit(kEventSpikeTrigger, nullptr);
}

void install_shortcut_handler() {
    // The handler looks the application handle up at each press, so it can be installed before
    // that handle exists.
    platform::global_shortcuts().set_handler([](const platform::Accelerator& accel, platform::KeyState state) {
        // Nothing goes to the pages before the setup step has kept the application handle.
        if (const platform::AppHandle* app = app_handle()) on_shortcut(*app, accel, state);
    });
}

void register_spike_hotkey_from(Store& store) {
    register_spike_hotkey(platform::global_shortcuts(), stored_hotkey(store));
}

void unregister_shortcuts() { platform::global_shortcuts().unregister_all(); }

}  // namespace app
