// The accelerator syntax, the same on every system: the keys by their key code values.
#include <algorithm>
#include <cctype>

#include "platform/global_shortcuts.h"

namespace platform {

namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Named {
    std::string_view name;
    unsigned modifier;
};

constexpr Named kModifiers[] = {
    {"Alt", kAlt},
    {"Option", kAlt},
    {"Ctrl", kControl},
    {"Control", kControl},
    {"CommandOrControl", kControl},
    {"CommandOrCtrl", kControl},
    {"CmdOrCtrl", kControl},
    {"CmdOrControl", kControl},
    {"Shift", kShift},
    {"Super", kSuper},
    {"Cmd", kSuper},
    {"Command", kSuper},
};

struct Alias {
    std::string_view name;
    std::string_view key;
};

// Other spellings of some keys: the numeric keypad's short names and the unshifted punctuation
// characters themselves.
constexpr Alias kAliases[] = {
    {"Num0", "Numpad0"},
    {"Num1", "Numpad1"},
    {"Num2", "Numpad2"},
    {"Num3", "Numpad3"},
    {"Num4", "Numpad4"},
    {"Num5", "Numpad5"},
    {"Num6", "Numpad6"},
    {"Num7", "Numpad7"},
    {"Num8", "Numpad8"},
    {"Num9", "Numpad9"},
    {"NumAdd", "NumpadAdd"},
    {"NumSubtract", "NumpadSubtract"},
    {"NumMultiply", "NumpadMultiply"},
    {"NumDivide", "NumpadDivide"},
    {"NumDecimal", "NumpadDecimal"},
    {"NumEnter", "NumpadEnter"},
    {"`", "Backquote"},
    {"-", "Minus"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {"\\", "Backslash"},
    {";", "Semicolon"},
    {"'", "Quote"},
    {",", "Comma"},
    {".", "Period"},
    {"/", "Slash"},
};

std::vector<std::string_view> make_keys() {
    static const std::vector<std::string> generated = [] {
        std::vector<std::string> v;
        for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string("Key") + c);
        for (char c = '0'; c <= '9'; ++c) v.push_back(std::string("Digit") + c);
        for (int i = 1; i <= 24; ++i) v.push_back(std::string("F").append(std::to_string(i)));
        for (char c = '0'; c <= '9'; ++c) v.push_back(std::string("Numpad") + c);
        return v;
    }();
    std::vector<std::string_view> keys(generated.begin(), generated.end());
    for (std::string_view k : {"NumpadAdd",
                               "NumpadSubtract",
                               "NumpadMultiply",
                               "NumpadDivide",
                               "NumpadDecimal",
                               "NumpadEnter",
                               "NumpadEqual",
                               "Backquote",
                               "Minus",
                               "Equal",
                               "BracketLeft",
                               "BracketRight",
                               "Backslash",
                               "IntlBackslash",
                               "Semicolon",
                               "Quote",
                               "Comma",
                               "Period",
                               "Slash",
                               "Space",
                               "Enter",
                               "Tab",
                               "Backspace",
                               "Delete",
                               "Insert",
                               "Home",
                               "End",
                               "PageUp",
                               "PageDown",
                               "ArrowUp",
                               "ArrowDown",
                               "ArrowLeft",
                               "ArrowRight",
                               "Escape",
                               "PrintScreen",
                               "Pause",
                               "ContextMenu",
                               "AudioVolumeUp",
                               "AudioVolumeDown",
                               "AudioVolumeMute",
                               "MediaPlayPause",
                               "MediaStop",
                               "MediaTrackNext",
                               "MediaTrackPrevious"})
        keys.push_back(k);
    return keys;
}

std::optional<std::string_view> key_named(std::string_view token) {
    for (std::string_view k : accelerator_keys())
        if (same_text(k, token)) return k;
    for (const Alias& a : kAliases)
        if (same_text(a.name, token)) return a.key;
    return std::nullopt;
}

}  // namespace

const std::vector<std::string_view>& accelerator_keys() {
    static const std::vector<std::string_view> keys = make_keys();
    return keys;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (token.empty()) return std::nullopt;
        const auto mod = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                      [&](const Named& m) { return same_text(m.name, token); });
        if (mod != std::end(kModifiers)) {
            out.modifiers |= mod->modifier;
        } else if (auto key = key_named(token); key && !have_key) {
            out.key = std::string(*key);
            have_key = true;
        } else {
            return std::nullopt;  // an unknown name, or a second key
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return std::nullopt;
    return out;
}

}  // namespace platform
