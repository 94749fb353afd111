/*
 * Starts the game by one of two routes, tried in order. A running Riot Client is asked over its
 * local interface first; if that brings no 2xx reply, the executable named by the install record,
 * or else the configured fallback, is spawned. An empty optional means success, and launch_record
 * turns the outcome into log fields.
 */
#include "analysis/valclient/launch.h"

#include "analysis/valclient/local_client.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"

#ifndef TSD_VALORANT_SITE
#define TSD_VALORANT_SITE "https://playvalorant.com"
#endif

namespace analysis {

using core::Json;

std::string LaunchSettings::default_valorant_site() { return TSD_VALORANT_SITE; }

std::filesystem::path install_record_path() {
    return platform::shared_data_dir() / "Riot Games" / "RiotClientInstalls.json";
}

std::optional<std::filesystem::path> exe_from_install_record(const std::string& text) {
    const auto record = core::parse_json(text);
    if (!record) return std::nullopt;
    // A key whose value is not a text is passed over, so a numeric rc_default still lets rc_live
    // be used.
    for (const char* key : {"rc_default", "rc_live"})
        if (const Json* v = core::find_member(*record, key); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

namespace {

bool launched_by_client() {
    const auto lock = read_lockfile();
    if (!lock) return false;
    core::HttpRequest post;
    post.method = "POST";
    post.url = local_url(*lock, kLaunchPath);
    post.headers = {{"Authorization", local_authorization(*lock)}};
    // The status alone decides, so a reply body that breaks off does not count against a launch
    // the client accepted.
    const core::HttpResult r = local_http_client().send(post);
    return r.ok() && r.response.status >= 200 && r.response.status <= 299;
}

}  // namespace

std::optional<std::string> launch_riot_client(const LaunchSettings& settings) {
    if (launched_by_client()) return std::nullopt;

    std::filesystem::path exe = settings.fallback_exe;
    std::string text;
    // On an error file_size returns the largest value of its type, so a missing record fails the
    // size test and the fallback path stays.
    std::error_code ec;
    // An install record is a small file; a huge one is not read.
    if (std::filesystem::file_size(install_record_path(), ec) <= 1024 * 1024 && !ec &&
        platform::read_whole(install_record_path(), text, ec))
        if (auto named = exe_from_install_record(text)) exe = *named;

    // Only this one path is tried.
    const auto found = std::filesystem::status(exe, ec);
    // A path that cannot be examined is reported in the same way as a missing one.
    if (ec || found.type() == std::filesystem::file_type::not_found)
        return "Couldn't find the Riot Client. Install Valorant from " + settings.valorant_site + ", then try again.";
    std::string error;
    if (!platform::spawn_detached(exe, {"--launch-product=valorant", "--launch-patchline=live"}, error))
        return "Couldn't start the Riot Client: " + error;
    return std::nullopt;
}

Json launch_record(const std::optional<std::string>& failure) {
    if (!failure) return {{"ok", true}, {"why", ""}};
    // The reason is read from the start of the text, so the wording in launch_riot_client and this
    // prefix must change together.
    return {{"ok", false}, {"why", failure->rfind("Couldn't find", 0) == 0 ? "not-installed" : "spawn"}};
}

}  // namespace analysis
