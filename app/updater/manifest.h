#pragma once
// The update manifest and version order: what the manifest offers and whether it is newer than
// the running program. Pure: no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// {"version", "url", "signature"}: the offered version, the installer's address and the text of
// its minisign signature file. Other keys are ignored.
struct UpdateManifest {
    std::string version;
    std::string url;
    std::string signature;
};

struct ManifestParse {
    std::optional<UpdateManifest> manifest;
    std::string error;  // set when manifest is empty
};
ManifestParse parse_manifest(std::string_view text);

// major.minor.patch with an optional leading "v", an optional pre-release after "-" and optional
// build data after "+" (ignored in the order). Numbers are decimal without leading zeros.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a sorts before, with or after b; a pre-release sorts before its
// release.
int compare_versions(const Version& a, const Version& b);

// Whether `offered` is strictly newer than `current`; nullopt when either cannot be read.
std::optional<bool> is_newer_version(std::string_view offered, std::string_view current);

// Whether a verified installer may be started: the trusted comment of its signature names the
// version it is ("version:<v>", see trusted_comment_field), which must be the very version the
// manifest offers and newer than the running one. The manifest itself is not signed, so without
// this an older installer signed with our key could be offered under any number. Empty when it
// may, else why not.
std::string signed_version_error(std::string_view trusted_comment, std::string_view offered, std::string_view current);

}  // namespace app
