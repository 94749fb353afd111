/*
 * Turns an asset key into a body ready to serve: load_asset finds the table entry, decompresses
 * its brotli bytes and pairs them with a type taken from the key's extension. Nothing is cached,
 * so each load decompresses again. An unknown key and a damaged stream both give nullopt.
 */
#include "web/config/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace web {

const AssetEntry* find_asset(const EmbeddedAssets& assets, std::string_view key) {
    // Binary search relies on the table being sorted by key; it stops at the first key not below
    // the requested one, hence the equality check.
    auto it = std::lower_bound(assets.assets.begin(), assets.assets.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == assets.assets.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!dec) return std::nullopt;
    std::string out;
    size_t avail_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::uint8_t buf[16384];
    // This starting value only lets the loop run its first round.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appends just what this round wrote: 40000 bytes would arrive as 16384, 16384 and 7232.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(dec);
    // Anything but a finished stream with all input used is damage (NEEDS_MORE_INPUT: truncated).
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
    };
    // A bare ".js" fails the strict size test and gets the binary type, as does "/A.JS", since
    // case counts.
    for (const Kind& k : kinds)
        if (key.size() > k.ext.size() && key.ends_with(k.ext)) return k.type;
    return "application/octet-stream";
}

std::optional<platform::ServedAsset> load_asset(const EmbeddedAssets& assets, std::string_view key) {
    const AssetEntry* entry = find_asset(assets, key);
    if (!entry) return std::nullopt;
    auto body = brotli_decompress(entry->brotli);
    if (!body) return std::nullopt;
    return platform::ServedAsset{std::string(content_type_for(key)), std::move(*body)};
}

}  // namespace web
