/*
 * Encodes text for use in an address and cuts the host out of one, both by plain byte scans.
 */
#include "core/url.h"

namespace core {

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up still give a table index of 0 to 15: 0xE9 becomes
    // "%E9".
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string url_host(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    // Cuts at the first of these characters, or takes all the rest when there is none:
    // "host:8080/x" gives "host:8080".
    return std::string(url.substr(0, url.find_first_of("/?#")));
}

}  // namespace core
