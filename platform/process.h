#pragma once
// Processes: the program's own id and executable, hidden detached starts, and captured runs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

int current_pid();

// The running program's own executable; nullopt when it cannot be found.
std::optional<std::filesystem::path> own_executable();

// The arguments this process was started with, without the executable.
std::vector<std::string> own_arguments();

// Sets the environment variable `name` to `value` for this process alone, unless it is set
// already (a value the user set stays). The programs this process starts (spawn_detached,
// spawn_watched, open_url) get the environment it was started with, so without a variable added
// here. Call while the process has one thread.
void set_own_env_default(const char* name, const char* value);
// The variables set_own_env_default added.
std::vector<std::string> own_env_names();
// The environment ("NAME=value") of a program this process starts: ours without those variables.
std::vector<std::string> child_environment();

// Starts `exe` with `args` as a new session with null standard streams, not waited for, with
// child_environment() and the file-creation mask this process was started with
// (start_file_mask). No shell is involved. False when the start fails.
bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);
// The same, telling why a start failed: `error` gets the system's description of the error
// ("Permission denied").
bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args, std::string& error);

// A program this process started, watched through a process descriptor (which names it even
// after it has ended, so its id can never stand for another process).
class WatchedProcess {
public:
    WatchedProcess() = default;
    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess& operator=(WatchedProcess&& other) noexcept;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    // Lets go of the process without ending it; it is reaped whenever it ends.
    ~WatchedProcess();

    // It leads a session of its own, which the programs it starts stay in (unless they make one
    // of their own) even when they outlive it or their parents are gone.
    // False once it and every other process of this user in its session have ended, or when it
    // cannot be asked.
    bool running();
    // Ends it at once with every process of its session and their descendants, found again after
    // each kill for what was started meanwhile; then waits until each has ended (an unreaped one
    // counts) or `limit` has passed.
    void kill(std::chrono::milliseconds limit);
    int pid() const { return pid_; }

private:
    friend std::optional<WatchedProcess> spawn_watched(const std::filesystem::path&, const std::filesystem::path&,
                                                       std::string&);
    void release();
    int pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
};

// Starts `exe` without arguments in the folder `cwd`, as a new session with null standard streams
// and no shell. On failure, nullopt with the system's error text in `error`.
std::optional<WatchedProcess> spawn_watched(const std::filesystem::path& exe, const std::filesystem::path& cwd,
                                            std::string& error);

// Ends every process of this user whose executable's file name is `name` (never this process;
// the name a process gives itself does not count), with all their descendants, at once and
// without letting them clean up; then waits until each has ended (an unreaped one counts) or
// `limit` has passed. Each is signalled through a descriptor opened while the scan found it, so a
// process that later takes over a found id is never hit.
void kill_by_name(std::string_view name, std::chrono::milliseconds limit);
// kill_by_name for a program started from `started_file` (spawn_watched), whatever that file is:
// also every process that calls itself `name` and has `started_file` among its arguments (a
// script, or a Windows program run through Wine, whose executable is the interpreter or the
// loader); and for each process found that made its own session, that session's processes (what
// it started, even once their parents are gone). A process that only calls itself `name` is not
// touched.
void kill_started_program(std::string_view name, const std::filesystem::path& started_file,
                          std::chrono::milliseconds limit);

// Another process whose end can be awaited (Linux: a pidfd). Does not need to be our child.
class ProcessWatch {
public:
    // Nullopt when the process cannot be opened (no such process, no right).
    static std::optional<ProcessWatch> open(int pid);
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&&) = delete;
    ~ProcessWatch();
    // Waits at most `timeout_ms`; true when the process has ended (a failed wait says false).
    bool wait_ended(int timeout_ms);

private:
    explicit ProcessWatch(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The user's processes (never this one) whose executable lies below `folder`, or, for a script,
// whose command line names a file below it as the program the interpreter runs. Each is opened
// for watching before it is checked, so an id taken over later by another process is never
// returned in its place.
std::vector<ProcessWatch> processes_running_from(const std::filesystem::path& folder);

}  // namespace platform

namespace platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. False when the thread
// cannot be created.
bool run_with_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg);

}  // namespace platform
