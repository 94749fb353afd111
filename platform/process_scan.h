#pragma once
// Which of the user's processes run a program from a given folder.
#include <filesystem>
#include <vector>

#include "platform/process.h"

namespace platform {

// The user's processes (never this one) whose executable lies below `folder`, or, for a script,
// whose command line names a file below it as the program the interpreter runs. Each is opened
// for watching before it is checked, so an id taken over later by another process is never
// returned in its place.
std::vector<ProcessWatch> processes_running_from(const std::filesystem::path& folder);

}  // namespace platform
