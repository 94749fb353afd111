#include "platform/sysinfo.h"

#include <fstream>

namespace platform {

namespace {
std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}
}  // namespace

std::string os_version_text() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line, name;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) return unquote(line.substr(12));
            if (line.rfind("NAME=", 0) == 0) name = unquote(line.substr(5));
        }
        if (!name.empty()) return name;
    }
    return "linux";
}

}  // namespace platform
