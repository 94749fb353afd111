/*
 * Turns registry query output into a short Windows version label, and separately caches the
 * platform's own version text for the run. parse_windows_version asks lookup for one named value
 * at a time and passes the UBR text through parse_hex; an optional part that is missing or
 * unreadable just drops out of the label.
 */
#include "core/os_label.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/sysinfo.h"

namespace core {

std::string os_label() {
    static std::once_flag once;
    static std::string label;
    std::call_once(once, [] { label = platform::os_version_text(); });
    return label;
}

namespace {

// Reads a line as name, type and value: "UBR REG_DWORD 0x1f4" gives "0x1f4", which ends up as
// ".500" in the label. Further value words are joined with single spaces.
std::optional<std::string> lookup(std::string_view out, std::string_view name) {
    std::size_t pos = 0;
    while (pos <= out.size()) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string_view::npos) end = out.size();
        std::istringstream words{std::string(out.substr(pos, end - pos))};
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.size() >= 3 && w[0] == name) {
            std::string v = w[2];
            for (std::size_t i = 3; i < w.size(); ++i) v += " " + w[i];
            return v;
        }
        if (end == out.size()) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_hex(std::string_view s) {
    while (s.rfind("0x", 0) == 0) s.remove_prefix(2);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Tested before the shift, which would push out any of the top four bits that are set;
        // leading zeros therefore never overflow.
        if (v > (UINT64_MAX >> 4)) return std::nullopt;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

}  // namespace

std::string parse_windows_version(std::string_view out) {
    auto build = lookup(out, "CurrentBuild");
    if (!build) return "windows";
    std::string label = "Windows build " + *build;
    if (auto ubr = lookup(out, "UBR")) {
        if (auto n = parse_hex(*ubr)) label.append(".").append(std::to_string(*n));
    }
    if (auto dv = lookup(out, "DisplayVersion")) label += " (" + *dv + ")";
    return label;
}

}  // namespace core
