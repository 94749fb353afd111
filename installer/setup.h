#pragma once
// The program's own installer, for the user's own folders (no root): its command line, where an
// installation goes, and the steps that install, replace or remove one. The payload is a zip
// archive of the program folder (both programs and icons/) with the desktop entry beside them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

enum class Mode { Ask, Passive, Quiet };

// "/S" quiet, "/P" passive, neither: ask once. "/R" starts the program when done with the
// arguments after "/ARGS" (everything after it is the program's, never ours). "/UPDATE" installs
// only over an existing installation. "/REMOVE" removes one; with "/PURGE" the player's data too.
struct CommandLine {
    Mode mode = Mode::Ask;
    bool run = false;
    bool update = false;
    bool remove = false;
    bool purge = false;
    std::vector<std::string> program_args;
    std::string error;  // an argument we do not know; nothing is done then
};
CommandLine parse_command_line(const std::vector<std::string>& args);

// Where an installation lives below the user's home and data folder.
struct Layout {
    std::filesystem::path program_dir;    // <home>/.local/lib/tovrik-sightdeck: both programs, icons/
    std::filesystem::path launcher;       // <home>/.local/bin/tovrik-sightdeck, a link to the program
    std::filesystem::path desktop_entry;  // <data>/applications/net.tovrik.sightdeck.desktop
    std::filesystem::path icon_theme;     // <data>/icons/hicolor
};
Layout user_layout(const std::filesystem::path& home, const std::filesystem::path& data_home);

// The icon set's PNG files and the hicolor sizes they stand for.
struct ThemeIcon {
    const char* file;  // below the program folder's icons/
    const char* size;  // hicolor folder
};
const std::vector<ThemeIcon>& theme_icons();

// `exe` as one argument of a desktop entry's Exec key: quoted where it needs it, with the
// characters the desktop entry format reserves escaped, and then escaped as a string value.
std::string desktop_exec_arg(const std::string& exe);
// `text` as a desktop entry's string value (backslash, line feed, tab, carriage return escaped).
std::string desktop_string(const std::string& text);
// The desktop entry `text` with its Exec and TryExec keys naming `launcher`; none when no entry
// the desktop starts can name that path (GIO looks the program up before it expands "%%", and
// reads no Exec that is not UTF-8).
std::optional<std::string> desktop_entry_for(std::string_view text, const std::filesystem::path& launcher);

// Takes the next piece of a file's content; false when it could not be written (errno says why).
using Sink = std::function<bool(std::string_view piece)>;

// One file of the payload: its path below the program folder and its content.
struct PayloadEntry {
    std::string name;
    bool folder = false;
    unsigned mode = 0644;
    // Hands the content to the sink piece by piece, and stops when the sink fails. Empty when it
    // did not fail itself, else why not (the installer is damaged).
    std::function<std::string(const Sink& sink)> read;
};
// Whether an entry name may become a path below the staging folder: relative, no "..", "." or
// empty part, no backslash.
bool safe_entry_name(std::string_view name);

// Writes all of `data` to `fd`; false on failure.
bool write_all(int fd, std::string_view data);

using Progress = std::function<void(int percent, const std::string& what)>;

// Installs the payload: every entry into a new folder beside the program folder, then swapped
// with it in one rename, so a failure before the swap leaves the installed version as it was.
// Both programs must be regular executable files.
// A `snapkey` folder the player put in the old installation is carried over. Then the launcher,
// the icons and the desktop entry (`desktop_text` with its Exec rewritten) are replaced. One setup
// program at a time: it waits for another at work, then tidies what stopped ones left (see
// `recover`; their staging folders go), and tells what of that could not be removed.
struct Outcome {
    bool installed = false;  // the new version is in place
    std::string error;       // why not; or, when installed, what could not be written after it
};
Outcome install(const Layout& layout, const std::vector<PayloadEntry>& payload, const std::string& desktop_text,
                const Progress& progress);

// Whether `layout` holds an installation (its program file exists).
bool installed(const Layout& layout);

// Waits for any other setup program at work in these folders, then puts back the old program
// folder where one was stopped after moving it aside to swap in a new one (where the file system
// cannot exchange two folders at once). Empty when it worked, else why it could not.
std::string recover(const Layout& layout);

// Removes the installation: the program folder, the launcher (when it is our link), the icons and
// the desktop entry, and what stopped setup programs left, waiting for one at work.
struct Removal {
    bool found = false;  // something of an installation was there
    std::string error;   // what could not be removed; empty when all went
};
Removal remove(const Layout& layout);

#ifdef TSD_SETUP_HOOKS
// Only in the tests' own build: a file system that cannot exchange two folders at once, and a call
// at each step of the swap that stands in for it ("aside": the old folder is moved aside; "in":
// the new one is in place).
namespace hooks {
inline bool no_exchange = false;
inline std::function<void(std::string_view step)> step;
}  // namespace hooks
#endif

}  // namespace setup
