#pragma once
// The Riot Client's local interface: a loopback HTTPS server with a self-signed certificate and
// basic authorisation, whose port and password stand in its lockfile. Nothing is cached: every
// caller reads the lockfile again and builds a new client for each request. Every failure is
// "nothing"; the callers decide what to report. The password never leaves these calls.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/json_util.h"

namespace analysis {

inline constexpr std::chrono::milliseconds kLocalTimeout{2500};

struct LockfileInfo {
    std::string port;
    std::string password;
};

// The player's session tokens, with the local reply's names.
struct Entitlements {
    std::string access_token;  // "accessToken"
    std::string token;         // "token": the entitlements token
    std::string subject;       // "subject": the player's id
};

// "Riot Games/Riot Client/Config/lockfile" under the local data folder; nullopt without one.
std::optional<std::filesystem::path> lockfile_path();

// Fields of the lockfile text, trimmed of white space and split at ':': the third is the port, the
// fourth the password. Nothing with fewer than four fields, text that is not UTF-8, or a port that
// is not 1 to 5 ASCII digits of value 1 to 65535 (the port goes into a URL that carries the
// password).
std::optional<LockfileInfo> parse_lockfile(std::string_view text);

// The lockfile of the running Riot Client; nothing when it is missing, unreadable or unusable.
std::optional<LockfileInfo> read_lockfile();

// Certificate checks off (the client's certificate is self-signed), 2.5 s in all (unless given),
// no user agent.
core::HttpClient local_http_client(std::chrono::milliseconds timeout = kLocalTimeout);

// "Basic " + base64 of "riot:" + password.
std::string local_authorization(const LockfileInfo& lock);
// "https://127.0.0.1:" + port + path.
std::string local_url(const LockfileInfo& lock, std::string_view path);

// One authorised GET; the body parsed as JSON whatever the status. Nothing when no reply came or
// the body is not JSON.
std::optional<core::Json> local_get(const LockfileInfo& lock, std::string_view path,
                                    std::chrono::milliseconds timeout = kLocalTimeout);

// GET /entitlements/v1/token: nothing unless "accessToken", "token" and "subject" are all texts.
std::optional<Entitlements> fetch_entitlements(const LockfileInfo& lock,
                                               std::chrono::milliseconds timeout = kLocalTimeout);
std::optional<Entitlements> entitlements_from_json(const core::Json& reply);

}  // namespace analysis
