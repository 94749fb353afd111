#pragma once
// How deeply JSON text nests, looked at before any parser sees it. Code that walks a parsed value
// (copies, dumps, comparisons, readers) recurses once per level, so every reader of outside or
// stored JSON refuses text nested deeper than kMaxJsonDepth as its ordinary failure; no real
// document comes near it. Portable and header-only: the shell and core share it.
#include <cstddef>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxJsonDepth = 1024;

// False when an array or object in `text` opens more than `limit` levels deep. Only brackets
// outside strings count; whether the text is JSON at all is the parser's business.
inline bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character, a quote included
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace platform
