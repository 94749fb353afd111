#pragma once
// What the setup program's tests share: payload files made in memory, a desktop entry, and a
// folder's names.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/setup.h"

namespace setup_support {

inline setup::PayloadEntry file_entry(std::string name, std::string content, unsigned mode = 0644) {
    setup::PayloadEntry e;
    e.name = std::move(name);
    e.mode = mode;
    e.read = [content](const setup::Sink& sink) {
        sink(content);
        return std::string();
    };
    return e;
}

inline const std::string kEntry = "[Desktop Entry]\nType=Application\nName=T\nExec=tovrik-sightdeck\n";

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace setup_support
