#pragma once
// System-wide keyboard shortcuts: an accelerator text parsed into modifiers and one key, grabbed
// for the whole desktop, with one handler for its presses and releases.
//
// Threads: every call may come from any thread; register_shortcut and unregister_all wait a
// bounded time for the system's answer. The handler runs on the facility's own thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum Modifier : unsigned {
    kShift = 1u << 0,
    kControl = 1u << 1,
    kAlt = 1u << 2,
    kSuper = 1u << 3,  // the Windows or logo key
};

struct Accelerator {
    unsigned modifiers = 0;  // Modifier bits
    std::string key;         // a key code value in its canonical spelling: "KeyK", "F9", "Slash"
    bool operator==(const Accelerator&) const = default;
};

// Parses "Mod+Mod+Key": any number of modifiers (Alt/Option, Ctrl/Control/CommandOrControl and
// its short forms, Shift, Super/Cmd/Command) and exactly one key named by its key code value, all
// without regard to case; a few aliases (Num0 for Numpad0, "/" for Slash, ...) are taken too.
// Tokens are not trimmed: an empty token, no key, two keys or an unknown name fail.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// Every key name parse_accelerator gives, in canonical spelling.
const std::vector<std::string_view>& accelerator_keys();

enum class KeyState { Pressed, Released };
// Called once when a grabbed shortcut goes down and once when it comes up; a key held down
// reports no further presses.
using ShortcutHandler = std::function<void(const Accelerator&, KeyState)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Grabs `accel` for the whole desktop, beside any shortcut already held. False when it cannot
    // be had: a key the keyboard does not have, one another program holds, no desktop to ask, or no
    // answer in time.
    virtual bool register_shortcut(const Accelerator& accel) = 0;
    // Lets go of every shortcut this program holds.
    virtual void unregister_all() = 0;
    virtual void set_handler(ShortcutHandler handler) = 0;
};

// The desktop's facility, one per process; it connects on first use.
GlobalShortcuts& global_shortcuts();

// The desktop's server has gone, and every grab with it: from then on the facility asks it nothing
// (registering fails and unregistering returns at once, with no wait for an answer).
void shortcuts_server_lost();

}  // namespace platform
