/*
 * Assembles the program's compiled-in settings into one AppContext and then derives from it what
 * the shell is started with. The anonymous-namespace helpers supply the two windows, the page
 * permissions and the base policy, which build_app_context combines with build settings, the icon
 * and a pointer to the embedded assets. shell_config takes that finished context, and through
 * served_policy widens the policy with the assets' script hashes. The context itself keeps the
 * policy without hashes, so served_policy can be called repeatedly without adding them twice.
 */
#include "web/config/app_context.h"

#include <charconv>

#include "core/app_paths.h"
#include "web/config/icon.h"

#ifndef TSD_UPDATE_MANIFEST_URL
#error "TSD_UPDATE_MANIFEST_URL is a build setting"
#endif
#ifndef TSD_UPDATE_PUBKEY
#error "TSD_UPDATE_PUBKEY is a build setting"
#endif
#ifndef TSD_PAGE_FOLDER
// Unlike the two settings above, which stop the build when undefined, the page folder has a
// default.
#define TSD_PAGE_FOLDER "build/ui"
#endif

namespace web {

namespace {

// The pages' only channel is the shell's script-message IPC, which no network directive governs,
// so pages may open no connection of their own at all.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; font-src 'self'";

platform::WindowDef main_window() {
    platform::WindowDef w;
    w.label = "main";
    w.page = "renderer/index.html";
    w.title = "Tovrik Sightdeck";
    w.width = 1180;
    w.height = 820;
    w.min_width = 940;
    w.min_height = 680;
    w.background = platform::Colour{15, 16, 20, 255};
    // The Spike Timer's detectors capture the screen or sound.
    w.media_capture = true;
    return w;
}

// Starts hidden and without focus, frame or taskbar entry; the empty background goes with the
// transparent setting.
platform::WindowDef overlay_window() {
    platform::WindowDef w;
    w.label = "overlay";
    w.page = "overlay/overlay.html";
    w.width = 320;
    w.height = 580;
    w.background = std::nullopt;
    w.resizable = false;
    w.focus = false;
    w.transparent = true;
    w.visible = false;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

PageCapability page_capability() {
    PageCapability c;
    c.identifier = "default";
    // These strings match the labels set in main_window and overlay_window, so a renamed label has
    // to change here too.
    c.windows = {"main", "overlay"};
    c.local_pages_only = true;
    c.permissions = {"event:listen", "shell:open-url"};
    c.url_schemes = {"http", "https", "mailto", "tel"};
    return c;
}

bool parse_part(std::string_view s, unsigned& out) {
    // A lone "0" passes, while "01" and the empty middle part of "1..2" fail.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first non-digit, so the end check rejects "3-beta"; a value too
    // large for unsigned fails through ec.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    auto dot1 = text.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    auto dot2 = text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    // For "1.20.3" the dots are at 1 and 4, so the middle part has length 4 - 1 - 1 = 2. A third
    // dot stays in the last part, which parse_part then rejects.
    if (!parse_part(text.substr(0, dot1), v.major) || !parse_part(text.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
        !parse_part(text.substr(dot2 + 1), v.patch))
        return std::nullopt;
    return v;
}

AppContext build_app_context(const EmbeddedAssets& assets) {
    AppContext ctx;
    ctx.product_name = "Tovrik Sightdeck";
    ctx.version = std::string(core::kVersion);
    // A constant that always parses; the fallback only keeps the type total.
    ctx.semver = parse_semver(core::kVersion).value_or(SemVer{});
    ctx.identifier = "net.tovrik.sightdeck";
    ctx.package = {"Tovrik Sightdeck", "Tovrik", "Tovrik Sightdeck", "tovrik-sightdeck"};
    ctx.windows = {main_window(), overlay_window()};
    ctx.csp = std::string(kPolicy);
    ctx.global_script_api = true;
    ctx.updater.endpoints = {TSD_UPDATE_MANIFEST_URL};
    ctx.updater.pubkey = TSD_UPDATE_PUBKEY;
    ctx.page_folder = TSD_PAGE_FOLDER;
    ctx.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    ctx.bundle.external_bins = {"binaries/tovrik-mender"};
    const IconPixels& icon = default_icon_rgba();
    ctx.icon_rgba.assign(icon.begin(), icon.end());
    // Only the address is kept, so the assets must outlive the context.
    ctx.assets = &assets;
    ctx.capability = page_capability();
    return ctx;
}

std::string served_policy(const AppContext& ctx) {
    std::string policy = ctx.csp;
    if (!ctx.assets) return policy;
    std::string hashes;
    for (const ScriptHash& h : ctx.assets->script_hashes) {
        hashes += ' ';
        hashes += h.source;
    }
    // Has to match the wording in kPolicy exactly; if it isn't found, the policy is returned
    // without hashes.
    constexpr std::string_view directive = "script-src 'self'";
    auto at = policy.find(directive);
    // Each hash carries its own leading space, so two hashes a and b give "script-src 'self' a b;"
    // with the directive's semicolon still behind them.
    if (at != std::string::npos) policy.insert(at + directive.size(), hashes);
    return policy;
}

platform::ShellConfig shell_config(const AppContext& ctx) {
    platform::ShellConfig cfg;
    cfg.identifier = ctx.identifier;
    cfg.name = ctx.product_name;
    cfg.windows = ctx.windows;
    cfg.page_csp = served_policy(ctx);
    // The callback captures this pointer rather than ctx, so it stays usable after the context is
    // gone, as long as the assets themselves live.
    const EmbeddedAssets* assets = ctx.assets;
    cfg.load_asset = [assets](std::string_view key) -> std::optional<platform::ServedAsset> {
        if (!assets) return std::nullopt;
        return load_asset(*assets, key);
    };
    cfg.icon_rgba = ctx.icon_rgba;
    return cfg;
}

}  // namespace web
