#pragma once
// The one entry of the pages' commands: matches the name, decodes the arguments, and answers
// inline on the main thread or from a task on the runtime. Also the names of the events the
// program sends to the pages.
#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/json_util.h"
#include "core/settings_store.h"
#include "platform/shell.h"

namespace app {

using core::CommandError;
using core::Json;
using core::Store;

inline constexpr const char* kNotAvailable = "This feature is not available in this build.";

// What a command body reaches: the shared store and the application handle.
struct CommandContext {
    Store* store = nullptr;
    platform::AppHandle app;
};

enum class ArgType { Text, U32, Any };
struct ArgSpec {
    const char* key;
    ArgType type;
};

enum class RunKind { Inline, Task };

// A body gets the decoded arguments in table order and answers a JSON value or throws CommandError.
using CommandBody = Json (*)(CommandContext& ctx, const std::vector<Json>& args);

struct CommandSpec {
    const char* name;
    RunKind run;
    std::vector<ArgSpec> args;
    CommandBody body;
};

// The commands of the program.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// The events the program sends to its pages, each with its JSON payload.
inline constexpr const char* kEventOverlayState = "overlay:state";         // the game client's state
inline constexpr const char* kEventOverlayData = "overlay:data";           // the live match roster
inline constexpr const char* kEventOverlayStrafe = "overlay:strafe";       // a strafe snapshot, for the overlay
inline constexpr const char* kEventStrafeUpdate = "strafe:update";         // a strafe snapshot, for the strafe page
inline constexpr const char* kEventUpdaterStatus = "updater:status";       // the update check's or install's state
inline constexpr const char* kEventRiotKeyRejected = "riot:key-rejected";  // null: the Riot API refused the key
inline constexpr const char* kEventSpikeTrigger = "spike:trigger";         // null: the spike hotkey was pressed

// Decodes the arguments of `spec` from `args` in table order; on the first failure, returns false
// with the shell's failure text naming the key and the command.
bool decode_args(const CommandSpec& spec, const Json& args, std::vector<Json>& out, std::string& error);

// Runs the command; returns whether the name is one of the program's commands.
bool dispatch_command(CommandContext& ctx, platform::CommandCall call);

// Trims a script source address to its file name: after the last "/", before any "?" or "#".
std::string trim_script_source(std::string_view src);

// Number of page error reports with valid arguments so far; at most 25 are logged per run.
std::atomic<std::uint32_t>& page_error_count();

}  // namespace app
