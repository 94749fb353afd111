#pragma once
// The page assets compiled into the program: a table of brotli streams by key, the hashes of the
// script assets for the served policy, and the per-page lists of inline-script hashes (kept empty:
// the pages hold no inline script). The tables are generated at build time from the page folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace web {

struct AssetEntry {
    std::string_view key;                  // "/renderer/index.html": path below the page folder
    std::span<const std::uint8_t> brotli;  // the file's bytes as one brotli stream
};

struct ScriptHash {
    std::string_view kind;    // "script"
    std::string_view source;  // "'sha256-<base64 of the digest>'"
};

struct PageInlineHashes {
    std::string_view page;  // the page's asset key
    std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
    std::span<const AssetEntry> assets;         // sorted by key
    std::span<const ScriptHash> script_hashes;  // in the order of the script keys
    std::span<const PageInlineHashes> inline_hashes;
};

// The tables of this build (generated source).
const EmbeddedAssets& embedded_assets();

// Exact lookup by key; null for a key that is not in the table.
const AssetEntry* find_asset(const EmbeddedAssets& assets, std::string_view key);

// Decodes one complete brotli stream; nullopt for a damaged or truncated stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// Content type by the key's extension: text/html, text/css, text/javascript, else a binary type.
std::string_view content_type_for(std::string_view key);

// The asset under `key`, decompressed, with its content type; nullopt for an unknown key.
std::optional<platform::ServedAsset> load_asset(const EmbeddedAssets& assets, std::string_view key);

}  // namespace web
