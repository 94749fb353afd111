#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding).
#include <optional>
#include <string>
#include <string_view>

namespace core {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, the length a multiple of four, at most two '='
// and only at the end, and no bits set past the data. Padding is never part of the result.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace core
