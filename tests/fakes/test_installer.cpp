// test_installer: stands in for the program's installer in update tests. It writes what it was
// started with into the file named by TSD_TEST_INSTALLER_RECORD (through a rename, so a reader
// never sees half of it): {"args", "path", "dirMode", "fileMode", "env"} with the modes in octal
// text and in "env" the rendering variables the main program sets for itself (null when unset).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    const char* record = std::getenv("TSD_TEST_INSTALLER_RECORD");
    if (!record || !*record) return 2;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto mode_of = [](const std::filesystem::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::string();
        char buf[8];
        std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string(buf);
    };
    nlohmann::json out;
    out["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) out["args"].push_back(argv[i]);
    out["path"] = self.string();
    out["fileMode"] = mode_of(self);
    out["dirMode"] = mode_of(self.parent_path());
    out["env"] = nlohmann::json::object();
    for (const char* name : {"GDK_BACKEND", "GDK_RENDERING", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
        const char* v = std::getenv(name);
        out["env"][name] = v ? nlohmann::json(v) : nlohmann::json(nullptr);
    }
    const std::string tmp = std::string(record) + ".tmp";
    {
        std::ofstream f(tmp);
        f << out.dump() << "\n";
        if (!f) return 3;
    }
    std::filesystem::rename(tmp, record, ec);
    return ec ? 3 : 0;
}
