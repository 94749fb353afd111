#pragma once
// Observation of the whole desktop's movement keys and fire button, for the counter-strafe
// monitor. It only watches: no grab of any kind, nothing is blocked or injected, and every key
// and click still reaches the focused window (a full-screen game that grabs the keyboard and the
// pointer included).
//
// Each observed key or button event becomes one InputKind at once; nothing else of it (no key
// code, no text) is kept. A and D are the keys that type a and d in the layout group in use when it
// has Latin letters, else in the first group that has them, or the keys at their places when no
// group has any, followed across layout and group changes; the fire button is the left button.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class InputKind : std::uint8_t { Other, APress, ARelease, DPress, DRelease, LeftPress };

// The receiver of the events, called on the listener's thread.
using InputHandler = void (*)(InputKind kind, void* user);

class InputListener {
public:
    InputListener();
    ~InputListener();
    InputListener(const InputListener&) = delete;
    InputListener& operator=(const InputListener&) = delete;

    // Connects to the display (empty: the desktop's own) and starts observing. False when there
    // is no display or it cannot deliver the events needed; nothing is reported.
    bool open(const std::string& display = {});
    // Delivers events to `handler` on the calling thread until stop() (from any thread).
    void run(InputHandler handler, void* user);
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
