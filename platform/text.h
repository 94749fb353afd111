#pragma once
#include <string>
#include <string_view>

namespace platform {

// Full Unicode lower-casing of UTF-8 text.
std::string utf8_lower(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view text);
// The text without Unicode white space at either end; text that is not UTF-8 comes back as it is.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace platform
