#pragma once
// Small pieces of address text.
#include <string>
#include <string_view>

namespace core {

// Letters, digits and "-._~" stay; every other byte becomes %XX with upper-case hex digits.
std::string percent_encode(std::string_view text);

// The host (and port, when one is given) of an address: what user-facing texts name.
std::string url_host(std::string_view url);

}  // namespace core
