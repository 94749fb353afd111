// Stands in for SnapKey.exe (installed under that name, so the system names the process like the
// real one). Runs until it is killed, after appending one JSON line to $FAKE_SNAPKEY_RECORD: its
// arguments, working folder, standard streams, whether it leads its own session, and the
// config.cfg it found. $FAKE_SNAPKEY_MODE asks for more:
//   quit         end by itself at once
//   child        start a child of another name that runs until killed (its id goes into the
//                record)
//   ignore-term  ignore SIGTERM
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string link_of(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode_env = std::getenv("FAKE_SNAPKEY_MODE");
    const std::string mode = mode_env ? mode_env : "";
    if (mode == "ignore-term") ::signal(SIGTERM, SIG_IGN);

    int child = 0;
    if (mode == "child") {
        child = ::fork();
        if (child == 0) {
            // Named apart from its parent, so only the parent link leads to it.
            ::prctl(PR_SET_NAME, "snapkey-helper");
            for (;;) ::pause();
        }
    }

    nlohmann::json record;
    record["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
    char cwd[4096];
    record["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    record["streams"] = nlohmann::json::array();
    for (int fd = 0; fd <= 2; ++fd) record["streams"].push_back(link_of("/proc/self/fd/" + std::to_string(fd)));
    record["ownSession"] = ::getsid(0) == ::getpid();
    record["pid"] = ::getpid();
    record["child"] = child > 0 ? nlohmann::json(child) : nlohmann::json(nullptr);
    std::ifstream config("config.cfg", std::ios::binary);
    if (config) {
        std::ostringstream ss;
        ss << config.rdbuf();
        record["config"] = ss.str();
    } else {
        record["config"] = nullptr;
    }

    if (const char* path = std::getenv("FAKE_SNAPKEY_RECORD")) {
        const std::string line = record.dump() + "\n";
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, line.data(), line.size()) < 0) {
            }
            ::close(fd);
        }
    }
    if (mode == "quit") return 0;
    for (;;) ::pause();
}
