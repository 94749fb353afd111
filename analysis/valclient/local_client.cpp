#include "analysis/valclient/local_client.h"

#include "core/base64.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace analysis {

using core::Json;

namespace {

bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::filesystem::path> lockfile_path() {
    auto base = platform::local_data_dir();
    if (!base) return std::nullopt;
    return *base / "Riot Games" / "Riot Client" / "Config" / "lockfile";
}

std::optional<LockfileInfo> parse_lockfile(std::string_view text) {
    if (!platform::utf8_valid(text)) return std::nullopt;
    std::string_view rest = platform::trim_unicode_space(text);
    std::string_view fields[4];
    std::size_t count = 0;
    while (count < 4) {
        const auto colon = rest.find(':');
        fields[count++] = rest.substr(0, colon);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (count < 4) return std::nullopt;
    if (!valid_port(fields[2])) return std::nullopt;
    return LockfileInfo{std::string(fields[2]), std::string(fields[3])};
}

std::optional<LockfileInfo> read_lockfile() {
    const auto path = lockfile_path();
    if (!path) return std::nullopt;
    std::string text;
    std::error_code ec;
    // A lockfile is a line of text; anything far larger is not one.
    if (std::filesystem::file_size(*path, ec) > 64 * 1024 || ec) return std::nullopt;
    if (!platform::read_whole(*path, text, ec)) return std::nullopt;
    return parse_lockfile(text);
}

core::HttpClient local_http_client(std::chrono::milliseconds timeout) {
    core::HttpClientConfig config;
    config.total_timeout = timeout;
    config.verify_tls = false;
    config.test_routes = false;
    return core::HttpClient(config);
}

std::string local_authorization(const LockfileInfo& lock) {
    return "Basic " + core::base64_encode("riot:" + lock.password);
}

std::string local_url(const LockfileInfo& lock, std::string_view path) {
    return "https://127.0.0.1:" + lock.port + std::string(path);
}

std::optional<Json> local_get(const LockfileInfo& lock, std::string_view path, std::chrono::milliseconds timeout) {
    const core::HttpResult r =
        local_http_client(timeout).get(local_url(lock, path), {{"Authorization", local_authorization(lock)}});
    if (!r.complete()) return std::nullopt;
    return core::parse_json(r.response.body);
}

std::optional<Entitlements> entitlements_from_json(const Json& reply) {
    const Json* access = core::find_member(reply, "accessToken");
    const Json* token = core::find_member(reply, "token");
    const Json* subject = core::find_member(reply, "subject");
    if (!access || !access->is_string() || !token || !token->is_string() || !subject || !subject->is_string())
        return std::nullopt;
    return Entitlements{access->get<std::string>(), token->get<std::string>(), subject->get<std::string>()};
}

std::optional<Entitlements> fetch_entitlements(const LockfileInfo& lock, std::chrono::milliseconds timeout) {
    auto reply = local_get(lock, "/entitlements/v1/token", timeout);
    if (!reply) return std::nullopt;
    return entitlements_from_json(*reply);
}

}  // namespace analysis
