#pragma once
// SnapKey control: the outside SnapKey.exe, copied with its files from the `snapkey` folder beside
// the program into a work folder, started there, watched, and ended.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_snapkey_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_snapkey_toggle(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: starts SnapKey when "snapkeyEnabled" is true.
void restore_snapkey(Store& store);
// Ends the SnapKey this run started, with everything it started, and every other SnapKey of the
// user: a program file named SnapKey.exe, or a process named so that was started from the work
// copy (exit, and the legacy migration).
void snapkey_kill_all();

struct SnapkeyDirs {
    std::filesystem::path source;  // beside the program's executable; empty when unknown
    std::filesystem::path work;    // in the application data folder; empty when unknown
};

// The 49-byte config.cfg written when neither the work folder nor a template has one.
inline constexpr std::string_view kBuiltInConfig = "[Group]\nkey1=65\nkey2=68\n\n[Group]\nkey3=83\nkey4=87\n";
inline constexpr const char* kSnapkeyNotBuilt =
    "SnapKey.exe is not built yet. Run the SnapKey build step, then try again.";
inline constexpr const char* kSnapkeyNotFound = "SnapKey.exe not found \xE2\x80\x94 build it first.";

SnapkeyDirs snapkey_dirs();
// The source folder's SnapKey.exe, else the work folder's; a folder that is not known holds none.
std::optional<std::filesystem::path> locate_snapkey(const SnapkeyDirs& dirs);
// Whether the SnapKey this program started still runs; an ended one is forgotten.
bool snapkey_is_running();
// snapkey_kill_all with the work copy in `dirs`.
void snapkey_kill_all(const SnapkeyDirs& dirs);
// Copies SnapKey into the work folder and starts it there; the error text when that fails.
std::optional<std::string> snapkey_start(const SnapkeyDirs& dirs);
// {"available", "error", "running"}.
Json read_snapkey_status(const SnapkeyDirs& dirs);
// Stops a running SnapKey or starts it; stores "snapkeyEnabled" and logs "snapkey:toggle". When no
// SnapKey.exe can be found it only answers not available: nothing is stored or logged.
Json snapkey_toggle(Store& store, const SnapkeyDirs& dirs);
void restore_snapkey(Store& store, const SnapkeyDirs& dirs);
// Copies a folder tree into `target`, replacing files; whatever cannot be copied is left out.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace app
