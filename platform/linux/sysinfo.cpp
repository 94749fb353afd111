/*
 * Answers questions about the host from files, the system bus and a library loaded at run time.
 * Failures come back as an empty string, false, nullopt or a fallback label, without error
 * details. The device identifier goes from file bytes through parse_id128 into an HMAC, whose
 * leading bytes are printed as a UUID. The OS label comes from os_release_label, tried on one
 * candidate file after another until one yields text.
 */
#include "platform/sysinfo.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform {

namespace {
// Strips one pair of matching quotes; the size check keeps a lone quote character from counting as
// both ends.
std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hex digits as 16 bytes; nullopt for anything else.
std::optional<std::array<unsigned char, 16>> parse_id128(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::array<unsigned char, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits make one byte, high half first: "a7" gives 10 << 4 | 7 = 167. The -1 for a
        // non-digit must be caught before the shift.
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return out;
}
}  // namespace

std::string device_guid_from_file(const std::filesystem::path& machine_id_file) {
    std::ifstream in(machine_id_file, std::ios::binary);
    if (!in) return "";
    std::string text;
    // The file holds 33 bytes at most; reading a few more tells a longer file apart.
    text.resize(64);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer makes the read fail, so the count read, not the stream's
    // state, says how much text there is.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Only one line feed is dropped; any other extra byte, a CR included, leaves a length that
    // parse_id128 refuses.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto machine = parse_id128(text);
    const auto app = parse_id128(kDeviceAppId);
    if (!machine || !app) return "";
    // The machine id keys an HMAC over the application's id, as systemd derives app-specific ids;
    // the first 16 bytes become a version-4 UUID.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    // HMAC returns null on failure. SHA-256 fills 32 bytes, and the length check guards the 16
    // read below.
    if (!HMAC(EVP_sha256(), machine->data(), static_cast<int>(machine->size()), app->data(), app->size(), mac,
              &mac_len) ||
        mac_len < 16)
        return "";
    // The high half of byte 6 becomes the version, 4 (0xAB turns into 0x4B); the top two bits of
    // byte 8 become the variant, binary 10 (0xFF turns into 0xBF).
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", mac[0],
                  mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9], mac[10], mac[11], mac[12],
                  mac[13], mac[14], mac[15]);
    return out;
}

std::string device_guid() { return device_guid_from_file("/etc/machine-id"); }

std::string os_release_label(std::string_view text) {
    // Lines end at a line feed; a trailing CR or blank belongs to no value, and an empty value
    // counts as absent, so PRETTY_NAME="" falls back to NAME. The first line of a name wins.
    std::string pretty, name;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // rfind from position 0 matches only at the line's start, so a PRETTY_NAME line is not
        // also taken for NAME. 12 and 5 are the prefix lengths.
        if (pretty.empty() && line.rfind("PRETTY_NAME=", 0) == 0) pretty = unquote(std::string(line.substr(12)));
        if (name.empty() && line.rfind("NAME=", 0) == 0) name = unquote(std::string(line.substr(5)));
        pos = end + 1;
    }
    return pretty.empty() ? name : pretty;
}

std::string os_version_text() {
    // A file that opens but yields no label does not end the search; the next one is tried.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (std::string label = os_release_label(text); !label.empty()) return label;
    }
    return "linux";
}

bool system_shutting_down() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) {
        if (err) g_error_free(err);
        return false;
    }
    // Blocks the caller for up to 1000 ms, and does not start the service if it is not running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.login1.Manager", "PreparingForShutdown"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &err);
    bool shutting = false;
    if (reply) {
        GVariant* inner = nullptr;
        // Get wraps the property in a variant; unpacking it gives a reference of its own, released
        // apart from the reply.
        g_variant_get(reply, "(v)", &inner);
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) shutting = g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
        g_variant_unref(reply);
    }
    if (err) g_error_free(err);
    g_object_unref(bus);
    return shutting;
}

std::optional<std::string> webview_runtime_version(const char* library) {
    void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return std::nullopt;
    using VersionPart = unsigned (*)();
    auto major = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_major_version"));
    auto minor = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_minor_version"));
    auto micro = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_micro_version"));
    std::optional<std::string> version;
    // A library that loads but lacks one of the three functions also gives nullopt.
    if (major && minor && micro)
        version = std::to_string(major()) + "." + std::to_string(minor()) + "." + std::to_string(micro());
    // The library stays loaded: unloading a toolkit library is not safe.
    return version;
}

}  // namespace platform
