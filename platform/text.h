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

// The text without ASCII white space (space, tab, line feed, carriage return, form feed, vertical
// tab) at either end.
std::string_view trim_ascii_space(std::string_view text);
// Equal when ASCII letters are compared without regard to case; every other byte must match.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace platform
