#include "platform/process_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace platform {

namespace {

bool below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The executable, or for a script the file named by one of the first arguments (the kernel puts
// the script's path after the interpreter and its one optional argument).
bool runs_from(const std::string& proc, const std::string& folder) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
    if (ec) return false;  // ended, or a kernel thread
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (below(exe, folder)) return true;
    std::ifstream f(proc + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (int arg = 0; arg < 3 && start < cmdline.size(); ++arg) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        if (below(cmdline.substr(start, end - start), folder)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<ProcessWatch> processes_running_from(const std::filesystem::path& folder) {
    std::vector<ProcessWatch> found;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
    const std::string root = (ec ? folder : canonical).string();
    const uid_t uid = ::getuid();
    const int self = ::getpid();
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid == self) continue;
        struct stat st{};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        if (!runs_from(it->path().string(), root)) continue;
        auto watch = ProcessWatch::open(pid);
        // Checked again once the descriptor pins the process down.
        if (watch && runs_from(it->path().string(), root)) found.push_back(std::move(*watch));
    }
    return found;
}

}  // namespace platform
