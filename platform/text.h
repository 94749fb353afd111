#pragma once
#include <string>
#include <string_view>

namespace platform {

// Full Unicode lower-casing of UTF-8 text.
std::string utf8_lower(std::string_view text);

}  // namespace platform
