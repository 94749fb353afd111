/*
 * Reads the JSON offer of an update, orders version numbers, and ties an installer's signed
 * version to that offer. parse_manifest only extracts three required strings; parse_version and
 * compare_versions then supply the order that is_newer_version reports. signed_version_error is
 * meant for a comment whose signature has already been verified, and it repeats the order test on
 * the version named there. The code keeps no state between calls.
 */
#include "app/updater/manifest.h"

#include "app/updater/signature.h"
#include "core/json_util.h"

namespace app {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because the unsigned product would wrap silently. With v =
        // 1844674407370955161, a next digit of 5 gives the limit 1844674407370955161 and passes,
        // while 6 gives 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        // Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty
        // piece. The callers rely on this to refuse stray dots, since neither parse_number nor
        // identifier_chars accepts an empty piece.
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Numeric identifiers have no leading zeros, so the longer one is larger.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // At equal length the text order of digits is also their numeric order, so no conversion
        // is needed.
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) return an ? -1 : 1;  // numbers sort before words
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

ManifestParse parse_manifest(std::string_view text) {
    ManifestParse out;
    const auto json = core::parse_json(text);
    if (!json) {
        out.error = "the update manifest is not valid JSON";
        return out;
    }
    if (!json->is_object()) {
        out.error = "the update manifest is not a JSON object";
        return out;
    }
    UpdateManifest m;
    // The first missing or non-string key decides the error, and `m` reaches `out` only once all
    // three fields are filled.
    for (auto [key, field] : {std::pair{"version", &m.version}, {"url", &m.url}, {"signature", &m.signature}}) {
        const core::Json* value = core::find_member(*json, key);
        if (!value) {
            out.error = std::string("the update manifest has no \"") + key + "\"";
            return out;
        }
        if (!value->is_string()) {
            out.error = std::string("the update manifest's \"") + key + "\" is not a string";
            return out;
        }
        *field = value->get<std::string>();
    }
    out.manifest = std::move(m);
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // Build data is cut off before the search for a dash, because it may contain one itself:
    // "1.2.3+a-b" is a release, not a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Numeric identifiers must also pass parse_number, so "1.0.0-01" is refused.
            // compare_identifier depends on this when it compares by length.
            if (!identifier_chars(part) || (all_digits(part) && !parse_number(part))) return std::nullopt;
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    const auto major = parse_number(parts[0]), minor = parse_number(parts[1]), patch = parse_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // With equal numbers a release beats a pre-release, so 1.0.0 sorts after 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    if (a.pre.size() == b.pre.size()) return 0;
    // All shared identifiers are equal here, and the longer list is newer: 1.0.0-rc sorts before
    // 1.0.0-rc.1.
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::optional<bool> is_newer_version(std::string_view offered, std::string_view current) {
    const auto a = parse_version(offered), b = parse_version(current);
    if (!a || !b) return std::nullopt;
    return compare_versions(*a, *b) > 0;
}

std::string signed_version_error(std::string_view trusted_comment, std::string_view offered, std::string_view current) {
    const auto version = trusted_comment_field(trusted_comment, "version");
    if (!version) return "the signature does not name the update's version";
    // Compares the texts, not the parsed versions, so "v1.2.0" does not match "1.2.0".
    if (*version != offered)
        return "the signed version " + *version + " is not the offered version " + std::string(offered);
    // An empty optional also differs from true, so a version that cannot be read is refused here
    // as well.
    if (is_newer_version(*version, current) != true)
        return "the signed version " + *version + " is not newer than " + std::string(current);
    return "";
}

}  // namespace app
