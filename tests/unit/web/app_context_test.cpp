/*
 * Pins the application's built-in configuration: product data, window definitions, content policy,
 * updater settings, icon and page permissions. Each test builds its own context with
 * build_app_context() and compares it with literal values or build settings, so a change to any
 * checked value has to be made here as well. The last test passes the context through
 * shell_config() and checks that the platform layer receives the same windows, policy, assets and
 * icon.
 */
#include "web/config/app_context.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// The result points into `ctx`, so the context must outlive it; the tests keep theirs in a local
// variable. An unknown label throws, which fails the test with the label's name.
const platform::WindowDef& window(const web::AppContext& ctx, const std::string& label) {
    for (const auto& w : ctx.windows)
        if (w.label == label) return w;
    throw std::runtime_error("no window " + label);
}

// Text without the separator comes back as one part, and an empty string as one empty part. `sep`
// must not be empty: the search would then match at the same place for ever.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t at = 0, next;
    while ((next = s.find(sep, at)) != std::string::npos) {
        out.push_back(s.substr(at, next - at));
        at = next + sep.size();
    }
    out.push_back(s.substr(at));
    return out;
}

TEST(AppContext, ProductDataAndVersion) {
    const web::AppContext ctx = web::build_app_context();
    EXPECT_EQ(ctx.product_name, "Tovrik Sightdeck");
    EXPECT_EQ(ctx.version, "0.2.4");
    EXPECT_EQ(ctx.semver, (web::SemVer{0, 2, 4}));
    EXPECT_EQ(ctx.identifier, "net.tovrik.sightdeck");
    EXPECT_EQ(ctx.package.name, "Tovrik Sightdeck");
    EXPECT_EQ(ctx.package.authors, "Tovrik");
    EXPECT_EQ(ctx.package.description, "Tovrik Sightdeck");
    EXPECT_EQ(ctx.package.package_name, "tovrik-sightdeck");
    EXPECT_TRUE(ctx.global_script_api);
    // Compares addresses: the context refers to the one embedded asset table and holds no copy.
    EXPECT_EQ(ctx.assets, &web::embedded_assets());
}

// Exactly three plain decimal numbers are accepted. A single 0 is fine, as in 0.2.4, but a leading
// zero as in 01.2.3 is not, nor is a sign, an empty part or a fourth number.
TEST(AppContext, SemverParsing) {
    struct Case {
        const char* text;
        std::optional<web::SemVer> want;
    } cases[] = {
        {"0.2.4", web::SemVer{0, 2, 4}},
        {"10.20.30", web::SemVer{10, 20, 30}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1..3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(web::parse_semver(c.text), c.want) << c.text;
}

TEST(AppContext, MainWindowDefinition) {
    const web::AppContext ctx = web::build_app_context();
    const auto& w = window(ctx, "main");
    EXPECT_EQ(w.page, "renderer/index.html");
    EXPECT_EQ(w.title, "Tovrik Sightdeck");
    EXPECT_EQ(w.width, 1180);
    EXPECT_EQ(w.height, 820);
    EXPECT_EQ(w.min_width, 940);
    EXPECT_EQ(w.min_height, 680);
    // The colour is optional, so it must be known to be there before the lines below read through
    // it.
    ASSERT_TRUE(w.background);
    EXPECT_EQ(w.background->r, 15);
    EXPECT_EQ(w.background->g, 16);
    EXPECT_EQ(w.background->b, 20);
    EXPECT_EQ(w.background->a, 255);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.transparent);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
    EXPECT_TRUE(w.shadow);
}

TEST(AppContext, OverlayWindowDefinition) {
    const web::AppContext ctx = web::build_app_context();
    // Checks the order as well as the labels; window() looks up by label and would not notice a
    // swap.
    ASSERT_EQ(ctx.windows.size(), 2u);
    EXPECT_EQ(ctx.windows[0].label, "main");
    EXPECT_EQ(ctx.windows[1].label, "overlay");
    const auto& w = window(ctx, "overlay");
    EXPECT_EQ(w.page, "overlay/overlay.html");
    EXPECT_EQ(w.title, "");
    EXPECT_EQ(w.width, 320);
    EXPECT_EQ(w.height, 580);
    EXPECT_FALSE(w.min_width);
    EXPECT_FALSE(w.min_height);
    EXPECT_FALSE(w.background);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.focus);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.shadow);
}

TEST(AppContext, WindowPagesAreEmbeddedAssets) {
    const web::AppContext ctx = web::build_app_context();
    for (const auto& w : ctx.windows) {
        // Window pages are stored without a leading slash, while assets are looked up with one:
        // "renderer/index.html" becomes "/renderer/index.html".
        auto page = web::load_asset(*ctx.assets, "/" + w.page);
        ASSERT_TRUE(page) << w.page;
        EXPECT_EQ(page->mime, "text/html");
    }
}

TEST(AppContext, PolicyHasSixDirectivesInOrder) {
    const web::AppContext ctx = web::build_app_context();
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'none'; font-src 'self'");
}

TEST(AppContext, ServedPolicyAddsEveryScriptHashToScriptSrc) {
    const web::AppContext ctx = web::build_app_context();
    const std::string served = web::served_policy(ctx);
    const auto directives = split(served, "; ");
    ASSERT_EQ(directives.size(), 6u);
    std::string script_src = "script-src 'self'";
    // The hashes must follow 'self' in the table's own order, because the directive is compared as
    // one string.
    for (const auto& h : ctx.assets->script_hashes) script_src += " " + std::string(h.source);
    EXPECT_THAT(directives, ElementsAre("default-src 'self'", script_src, "style-src 'self' 'unsafe-inline'",
                                        "img-src 'self' data:", "connect-src 'none'", "font-src 'self'"));
    // Splitting at spaces gives "script-src" and 'self', then one part for each of 17 hashes, 19
    // in all. Adding or removing a hashed script means changing this number.
    EXPECT_EQ(split(script_src, " ").size(), 2u + 17u);
}

TEST(AppContext, UpdaterSettingsComeFromTheBuild) {
    const web::AppContext ctx = web::build_app_context();
    // The expected values are macros set by the build, so the test follows whatever address and
    // key it was built with.
    EXPECT_THAT(ctx.updater.endpoints, ElementsAre(TEST_UPDATE_MANIFEST_URL));
    EXPECT_EQ(ctx.updater.pubkey, TEST_UPDATE_PUBKEY);
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
}

TEST(AppContext, BundleDataAndIcon) {
    const web::AppContext ctx = web::build_app_context();
    EXPECT_THAT(ctx.bundle.icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                              "icons/icon.icns", "icons/icon.ico"));
    EXPECT_THAT(ctx.bundle.external_bins, ElementsAre("binaries/tovrik-mender"));
    EXPECT_FALSE(ctx.page_folder.empty());

    // 32 by 32 pixels of four bytes each make 4096.
    ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
    auto pixel = [&](int x, int y) {
        // Rows follow one another from the top, four bytes a pixel: (16, 16) starts at (16 * 32 +
        // 16) * 4 = 2112, and its alpha is at 2115.
        const std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
        return std::vector<int>{ctx.icon_rgba[i], ctx.icon_rgba[i + 1], ctx.icon_rgba[i + 2], ctx.icon_rgba[i + 3]};
    };
    EXPECT_THAT(pixel(16, 16), ElementsAre(0xff, 0x46, 0x55, 0xff));  // the accent diamond
    EXPECT_THAT(pixel(3, 16), ElementsAre(15, 16, 20, 255));          // the page background
    EXPECT_EQ(pixel(0, 0)[3], 0);                                     // a rounded corner
}

TEST(AppContext, PagesMayOnlyListenAndOpenWebAddresses) {
    // Copies the capability out, so it stays valid after the temporary context is gone.
    const web::PageCapability cap = web::build_app_context().capability;
    EXPECT_THAT(cap.windows, ElementsAre("main", "overlay"));
    EXPECT_TRUE(cap.local_pages_only);
    // The list is matched in full, so any further permission given to the pages fails here.
    EXPECT_THAT(cap.permissions, ElementsAre("event:listen", "shell:open-url"));
    EXPECT_THAT(cap.url_schemes, ElementsAre("http", "https", "mailto", "tel"));
}

TEST(ShellConfig, CarriesWindowsPolicyAssetsAndIcon) {
    const web::AppContext ctx = web::build_app_context();
    const platform::ShellConfig cfg = web::shell_config(ctx);
    EXPECT_EQ(cfg.identifier, "net.tovrik.sightdeck");
    EXPECT_EQ(cfg.name, "Tovrik Sightdeck");
    EXPECT_EQ(cfg.scheme, "tovrik");
    ASSERT_EQ(cfg.windows.size(), 2u);
    EXPECT_EQ(cfg.windows[0].page, "renderer/index.html");
    // The shell must get the policy with the script hashes added, not the bare ctx.csp, or the
    // hashed scripts would be blocked.
    EXPECT_EQ(cfg.page_csp, web::served_policy(ctx));
    EXPECT_EQ(cfg.icon_rgba, ctx.icon_rgba);
    // An empty function would throw when called, so its presence is asserted first.
    ASSERT_TRUE(cfg.load_asset);
    auto page = cfg.load_asset("/renderer/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mime, "text/html");
    EXPECT_NE(page->body.find("<title>Tovrik Sightdeck</title>"), std::string::npos);
    // An unknown path gives an empty result and does not throw.
    EXPECT_FALSE(cfg.load_asset("/renderer/missing.js"));
}

}  // namespace
