#pragma once
// Task dialogs: a modal window with a main instruction, a content text, one command-link button per
// choice (a title line and a note beneath) and a Close button. Used by the repair tool, which has
// no window of its own.
#include <string>
#include <vector>

namespace platform {

enum class DialogIcon { Information, Warning, Error };

struct DialogButton {
    int id = 0;
    // The label, then optionally a line feed and a note shown beneath it in smaller text.
    std::string text;
};

// Connects to the display once; false when there is none (every dialog then counts as closed).
bool dialogs_available();

// Shows the dialog and waits for the user. Returns the pressed button's id; 0 for Close, Esc, the
// window's close, or when no dialog can be shown. The first button is the default; the window asks
// for the user's attention (urgency hint) when it appears.
int show_task_dialog(const std::string& title, const std::string& instruction, const std::string& content,
                     const std::vector<DialogButton>& buttons, DialogIcon icon);

// A window that shows how far a task has got: a title, a line of text and a bar, no buttons (the
// task cannot be stopped halfway). Shows nothing when no dialog can be shown.
class ProgressWindow {
public:
    ProgressWindow(const std::string& title, const std::string& text);
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    ~ProgressWindow();  // closes it
    // `fraction` from 0 to 1; drawn before it returns.
    void set(double fraction, const std::string& text);

private:
    void* window_ = nullptr;
    void* bar_ = nullptr;
};

}  // namespace platform
