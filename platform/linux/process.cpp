#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

int current_pid() { return static_cast<int>(::getpid()); }

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.push_back(exe.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing of ours but the null streams reaches the new process, even a descriptor some library
    // opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // A new session: no controlling terminal, not in our process group, outlives us. It starts with
    // default signal handling whatever this thread blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // A background reaper keeps it from lingering as our zombie; the program itself never waits.
    // Without a thread for it the process still runs; it is only reaped when we end.
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}

}  // namespace platform

#include <pthread.h>

namespace platform {

namespace {
struct StackCall {
    void (*fn)(void*);
    void* arg;
};
void* stack_trampoline(void* p) {
    auto* call = static_cast<StackCall*>(p);
    call->fn(call->arg);
    return nullptr;
}
}  // namespace

bool run_with_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    StackCall call{fn, arg};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, stack_trampoline, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace platform
