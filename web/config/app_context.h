#pragma once
// The configuration compiled into the main program: product data, the two windows, the pages'
// content security policy, updater settings, bundle data, the window icon, the embedded pages and
// what the pages may ask of the shell. Nothing here is read from a file or changed at run time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "web/config/assets.h"

namespace web {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "major.minor.patch" with decimal parts without leading zeros; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageData {
    std::string name;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the update manifest address
    std::string pubkey;                  // base64 of the signature public-key file
};

struct BundleData {
    std::vector<std::string> icons;          // below the bundle root
    std::vector<std::string> external_bins;  // programs installed beside the executable
};

// What the program's own pages may ask of the shell beyond the program's commands (every window
// may call each of those). Pages use events and URL opening only, so only those are granted.
struct PageCapability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local_pages_only = true;  // remote pages get nothing
    std::vector<std::string> permissions;
    std::vector<std::string> url_schemes;  // what URL opening accepts
};

struct AppContext {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    PackageData package;
    std::vector<platform::WindowDef> windows;  // main first, then overlay
    std::string csp;                           // without the script hashes; see served_policy
    bool global_script_api = true;             // the bridge script needs the shell's object
    UpdaterSettings updater;
    std::string page_folder;  // where the embedded pages were built, relative to the project
    BundleData bundle;
    std::vector<std::uint8_t> icon_rgba;  // 32 x 32 RGBA, both windows
    const EmbeddedAssets* assets = nullptr;
    PageCapability capability;
};

// Builds the whole configuration around the embedded assets; called once per process on the
// configuration thread.
AppContext build_app_context(const EmbeddedAssets& assets = embedded_assets());

// The policy text with the script hashes added to its script-src directive, as sent with pages.
std::string served_policy(const AppContext& ctx);

// The shell configuration for this context: windows, policy, asset lookup and icon.
platform::ShellConfig shell_config(const AppContext& ctx);

}  // namespace web
