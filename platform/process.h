#pragma once
// Processes: the program's own id and executable, hidden detached starts, and captured runs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

int current_pid();

// The running program's own executable; nullopt when it cannot be found.
std::optional<std::filesystem::path> own_executable();

// Starts `exe` with `args` as a new session with null standard streams, not waited for.
// No shell is involved. False when the start fails.
bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace platform

namespace platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. False when the thread
// cannot be created.
bool run_with_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg);

}  // namespace platform
