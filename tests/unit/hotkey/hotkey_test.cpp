// The accelerator texts the pages send, as the shortcut facility gets them, and the spike hotkey
// commands against a shortcut facility that records what it is asked.
#include <gtest/gtest.h>

#include <set>

#include "../core/test_support.h"
#include "app/spike/spike_hotkey.h"

using core::Json;
using platform::Accelerator;
using testing_support::LogTap;
using testing_support::TempDir;
namespace p = platform;

namespace {

// The same two steps in the same order for every row: "k" first becomes "KeyK", which the platform
// parser then turns into a key without modifiers. nullopt means the text was refused.
std::optional<Accelerator> parse(const std::string& text) {
    return p::parse_accelerator(app::normalize_accelerator(text));
}

TEST(Accelerator, TextsAsTheShortcutFacilityGetsThem) {
    struct Case {
        const char* text;
        std::optional<Accelerator> want;
    };
    const std::optional<Accelerator> fails;
    // The accepted rows show that names match in any letter case, that spaces around a part are
    // dropped, and that aliases or repeats of a modifier set one bit, so "Cmd+Command+keya" is
    // just kSuper with KeyA. The refused rows have an empty part, no key, two keys or an unknown
    // name.
    const std::vector<Case> cases = {
        {"F9", Accelerator{0, "F9"}},
        {"k", Accelerator{0, "KeyK"}},
        {"K", Accelerator{0, "KeyK"}},
        {"5", Accelerator{0, "Digit5"}},
        {"CommandOrControl+Shift+5", Accelerator{p::kControl | p::kShift, "Digit5"}},
        {"CommandOrControl+Shift+K", Accelerator{p::kControl | p::kShift, "KeyK"}},
        {"CommandOrControl+Alt+Shift+F12", Accelerator{p::kControl | p::kAlt | p::kShift, "F12"}},
        {" ctrl + alt +  f12 ", Accelerator{p::kControl | p::kAlt, "F12"}},
        {"CmdOrCtrl+q", Accelerator{p::kControl, "KeyQ"}},
        {"control+option+super+escape", Accelerator{p::kControl | p::kAlt | p::kSuper, "Escape"}},
        {"Cmd+Command+keya", Accelerator{p::kSuper, "KeyA"}},
        {"Shift+Shift+digit0", Accelerator{p::kShift, "Digit0"}},
        {"F24", Accelerator{0, "F24"}},
        {"Space", Accelerator{0, "Space"}},
        {"Ctrl+space", Accelerator{p::kControl, "Space"}},
        {"Num0", Accelerator{0, "Numpad0"}},
        {"NUM7", Accelerator{0, "Numpad7"}},
        {"numadd", Accelerator{0, "NumpadAdd"}},
        {"Numpad9", Accelerator{0, "Numpad9"}},
        {"ArrowUp", Accelerator{0, "ArrowUp"}},
        {"/", Accelerator{0, "Slash"}},
        {"Alt+/", Accelerator{p::kAlt, "Slash"}},
        {"`", Accelerator{0, "Backquote"}},
        {"-", Accelerator{0, "Minus"}},
        {"=", Accelerator{0, "Equal"}},
        {"[", Accelerator{0, "BracketLeft"}},
        {"]", Accelerator{0, "BracketRight"}},
        {"\\", Accelerator{0, "Backslash"}},
        {";", Accelerator{0, "Semicolon"}},
        {"'", Accelerator{0, "Quote"}},
        {",", Accelerator{0, "Comma"}},
        {".", Accelerator{0, "Period"}},
        // The space bar's own character trims to nothing.
        {" ", fails},
        {"Ctrl+ ", fails},
        {"Ctrl++K", fails},
        {"Ctrl+K+", fails},
        {"+K", fails},
        {"", fails},
        {"F99", fails},
        {"F25", fails},
        {"F0", fails},
        {"Ctrl+Shift", fails},
        {"Alt", fails},
        {"K+J", fails},
        {"F9+F10", fails},
        {"Esc", fails},
        {"ShiftLeft", fails},
        {"?", fails},
        {"Shift+?", fails},
        {"\xC3\xA9", fails},
        {"Hyper+K", fails},
        {"KeyK2", fails},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << '"' << c.text << '"';
}

TEST(Accelerator, OnlySingleLettersAndDigitsAreNormalised) {
    EXPECT_EQ(app::normalize_accel_token("z"), "KeyZ");
    EXPECT_EQ(app::normalize_accel_token("0"), "Digit0");
    EXPECT_EQ(app::normalize_accel_token("/"), "/");
    // Two letters are not a single key, so the text passes unchanged and its refusal is left to
    // the parser.
    EXPECT_EQ(app::normalize_accel_token("kk"), "kk");
    EXPECT_EQ(app::normalize_accelerator(" ctrl + k "), "ctrl+KeyK");
    // The empty part between the two plus signs survives, so the parser can still see it and
    // refuse the text. Dropping it here would turn a malformed text into a valid Ctrl+K.
    EXPECT_EQ(app::normalize_accelerator("Ctrl++k"), "Ctrl++KeyK");
}

// Holds what it was last asked to hold; refuses the keys in `refused`.
class RecordingShortcuts : public p::GlobalShortcuts {
public:
    bool register_shortcut(const Accelerator& accel) override {
        // Noted before the refusal, so calls lists failed attempts too. It holds the key name
        // alone; the modifiers can be checked only through held.
        calls.push_back("register " + accel.key);
        // Compares the key name alone, so a refused F10 is refused with any modifiers.
        if (refused.count(accel.key)) return false;
        held.push_back(accel);
        return true;
    }
    void unregister_all() override {
        calls.push_back("unregister");
        held.clear();
    }
    // The tests look only at what is registered and simulate no key press, so no handler is kept.
    void set_handler(p::ShortcutHandler) override {}

    std::set<std::string> refused;
    std::vector<std::string> calls;
    std::vector<Accelerator> held;
};

class SpikeHotkey : public ::testing::Test {
protected:
    Json records() {
        Json out = Json::array();
        // Reduces each log record to a pair of text and result, in the order logged, so that a
        // test can compare the whole sequence of attempts at once.
        for (auto& r : tap.records("hotkey:register")) out.push_back({r["hotkey"], r["ok"]});
        return out;
    }
    // Declared before the store, whose file lies inside it, so the store is destroyed while the
    // directory still exists.
    TempDir dir;
    core::Store store{dir / "settings.json"};
    RecordingShortcuts shortcuts;
    LogTap tap;
};

TEST_F(SpikeHotkey, StoredHotkeyIsF9UnlessText) {
    EXPECT_EQ(app::stored_hotkey(store), "F9");
    // A number is not text, so the default applies just as if nothing were stored.
    store.set("spikeHotkey", 7);
    EXPECT_EQ(app::stored_hotkey(store), "F9");
    store.set("spikeHotkey", "Alt+K");
    EXPECT_EQ(app::stored_hotkey(store), "Alt+K");
}

TEST_F(SpikeHotkey, ASuccessfulChangeStoresTheTextAsSent) {
    EXPECT_EQ(app::spike_set_hotkey(shortcuts, store, "k"), Json({{"hotkey", "k"}, {"ok", true}}));
    // The old shortcut is released before the new one is requested. The facility gets the
    // normalised key, while the answer, the setting and the log keep the "k" that was sent.
    EXPECT_EQ(shortcuts.calls, (std::vector<std::string>{"unregister", "register KeyK"}));
    EXPECT_EQ(store.get("spikeHotkey", nullptr), "k");
    EXPECT_EQ(records(), Json::parse(R"([["k", true]])"));
}

TEST_F(SpikeHotkey, AFailedChangeRegistersThePreviousHotkeyAgain) {
    // Both are valid texts that the facility itself turns down. F99 and Ctrl+Shift below fail
    // earlier, in the parser, so both kinds of failure have to lead to the same restore.
    shortcuts.refused = {"F10", "F13"};
    struct Case {
        const char* stored;  // nullptr: nothing stored
        const char* accel;
        Json answer;
        Json records;
        std::vector<Accelerator> held;
    };
    const std::vector<Case> cases = {
        {nullptr, "F99", {{"hotkey", "F9"}, {"ok", false}}, R"([["F99", false], ["F9", true]])"_json, {{0, "F9"}}},
        {"Ctrl+K",
         "Ctrl+Shift",
         {{"hotkey", "Ctrl+K"}, {"ok", false}},
         R"([["Ctrl+Shift", false], ["Ctrl+K", true]])"_json,
         {{p::kControl, "KeyK"}}},
        {"Alt+1",
         "F10",
         {{"hotkey", "Alt+1"}, {"ok", false}},
         R"([["F10", false], ["Alt+1", true]])"_json,
         {{p::kAlt, "Digit1"}}},
        // The restore fails too: nothing is held, and the stored text is still the answer.
        {"F13", "F10", {{"hotkey", "F13"}, {"ok", false}}, R"([["F10", false], ["F13", false]])"_json, {}},
    };
    // The store and the log are new for each case, but the shortcuts object is shared. Each
    // expected list of held keys therefore also shows that the key left by the case before was
    // released.
    for (const auto& c : cases) {
        TempDir d;
        core::Store s(d / "settings.json");
        if (c.stored) s.set("spikeHotkey", c.stored);
        LogTap t;
        EXPECT_EQ(app::spike_set_hotkey(shortcuts, s, c.accel), c.answer) << c.accel;
        Json got = Json::array();
        for (auto& r : t.records("hotkey:register")) got.push_back({r["hotkey"], r["ok"]});
        EXPECT_EQ(got, c.records) << c.accel;
        EXPECT_EQ(shortcuts.held, c.held) << c.accel;
        // A failed change leaves the setting alone. With nothing stored it stays absent: the
        // default F9 is registered and returned but not written.
        EXPECT_EQ(s.get("spikeHotkey", nullptr), c.stored ? Json(c.stored) : Json(nullptr)) << c.accel;
    }
}

}  // namespace
