/*
 * Checks the asset tables built into the program against the page files on disk and against hashes
 * computed afresh. keys() lists the table in stored order, while asset_text() goes through
 * load_asset(), so tests that read a page rely on the lookup as well. The first group of tests
 * covers the tables, lookup and decoding; the last two look inside the HTML for script order and
 * content policy. The tables are only read, so the tests can run in any order.
 */
#include "web/config/assets.h"

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using ::testing::ElementsAreArray;

// Keeps the table's own order, because the caller compares order as well as content.
std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& a : web::embedded_assets().assets) out.emplace_back(a.key);
    return out;
}

// A missing asset reads as an empty string, so it shows up as a failed comparison or search
// instead of a null dereference.
std::string asset_text(std::string_view key) {
    auto a = web::load_asset(web::embedded_assets(), key);
    return a ? a->body : std::string();
}

// The match covers count and order, so adding or renaming a page file means editing this list.
// Order is by byte value: '-' sorts before '.', which puts crosshairs-data.js ahead of
// crosshairs.js.
TEST(EmbeddedAssets, TableHoldsTheTwentyOnePageAssetsSortedByKey) {
    const std::vector<std::string> expected = {
        "/overlay/overlay.css",    "/overlay/overlay.html",     "/overlay/overlay.js",  "/renderer/agents.js",
        "/renderer/app.js",        "/renderer/auth.js",         "/renderer/buy.js",     "/renderer/crosshairs-data.js",
        "/renderer/crosshairs.js", "/renderer/droplist.js",     "/renderer/index.html", "/renderer/live.js",
        "/renderer/maps.js",       "/renderer/matches.js",      "/renderer/monitor.js", "/renderer/sens.js",
        "/renderer/setup.js",      "/renderer/shell-bridge.js", "/renderer/spike.js",   "/renderer/styles.css",
        "/renderer/trends.js",
    };
    EXPECT_THAT(keys(), ElementsAreArray(expected));
}

TEST(EmbeddedAssets, EveryStreamDecodesToTheBuiltPageFile) {
    for (const auto& a : web::embedded_assets().assets) {
        auto body = web::brotli_decompress(a.brotli);
        // Fatal, because the next lines dereference body.
        ASSERT_TRUE(body) << a.key;
        EXPECT_EQ(*body, web_test::read_file(std::string(TSD_UI_DIR) + std::string(a.key))) << a.key;
        EXPECT_EQ(body->find("@TSD_"), std::string::npos) << a.key << " keeps a build-setting token";
        // Strictly smaller, so an empty page file could not pass.
        EXPECT_LT(a.brotli.size(), body->size()) << a.key;
    }
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptInKeyOrder) {
    const auto& tables = web::embedded_assets();
    std::vector<std::string> expected;
    for (const auto& a : tables.assets)
        if (a.key.ends_with(".js")) expected.push_back("'sha256-" + web_test::sha256_base64(asset_text(a.key)) + "'");
    // One overlay script and sixteen renderer scripts; the other four of the 21 assets are two
    // pages and two style sheets.
    ASSERT_EQ(expected.size(), 17u);

    std::vector<std::string> actual;
    for (const auto& h : tables.script_hashes) {
        EXPECT_EQ(h.kind, "script");
        // Two quotes, the seven characters of "sha256-" and 44 base64 characters for a 32-byte
        // digest make 53.
        EXPECT_EQ(h.source.size(), 53u);
        actual.emplace_back(h.source);
    }
    EXPECT_THAT(actual, ElementsAreArray(expected));
    // The overlay script sorts first, then the main page's scripts alphabetically.
    EXPECT_EQ(actual.front(), expected.front());
    // Index 2 follows overlay.css and overlay.html in key order.
    EXPECT_EQ(tables.assets[2].key, "/overlay/overlay.js");
}

TEST(EmbeddedAssets, InlineHashMapListsBothPagesWithoutHashes) {
    const auto& map = web::embedded_assets().inline_hashes;
    // Fatal, so that the indexing below stays in range.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].page, "/overlay/overlay.html");
    EXPECT_EQ(map[1].page, "/renderer/index.html");
    EXPECT_TRUE(map[0].hashes.empty());
    EXPECT_TRUE(map[1].hashes.empty());
}

// A key must match byte for byte: a missing suffix or leading slash, other letter case, dot
// segments and a query string each lead to no asset.
TEST(EmbeddedAssets, LookupIsExactAndTypedByFileKind) {
    struct Case {
        std::string key;
        const char* type;  // null: no asset
    } cases[] = {
        {"/renderer/index.html", "text/html"},
        {"/overlay/overlay.html", "text/html"},
        {"/renderer/styles.css", "text/css"},
        {"/renderer/shell-bridge.js", "text/javascript"},
        {"/renderer/index", nullptr},
        {"renderer/index.html", nullptr},
        {"/RENDERER/INDEX.HTML", nullptr},
        {"/renderer/../renderer/app.js", nullptr},
        {"/renderer/app.js?x=1", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"/renderer/", nullptr},
        {"/zzz", nullptr},
    };
    for (const Case& c : cases) {
        auto a = web::load_asset(web::embedded_assets(), c.key);
        if (!c.type) {
            EXPECT_FALSE(a) << c.key;
            continue;
        }
        ASSERT_TRUE(a) << c.key;
        EXPECT_EQ(a->mime, c.type) << c.key;
        EXPECT_FALSE(a->body.empty()) << c.key;
    }
}

TEST(EmbeddedAssets, DamagedStreamsAreRefused) {
    const auto& first = web::embedded_assets().assets[0].brotli;
    // Half a stream stops before its end marker, so decoding must report failure and not hand out
    // the part it has.
    std::vector<std::uint8_t> truncated(first.begin(), first.begin() + static_cast<long>(first.size() / 2));
    EXPECT_FALSE(web::brotli_decompress(truncated));
    std::vector<std::uint8_t> trailing(first.begin(), first.end());
    // The stream itself is complete here; one extra byte must still be refused, so the decoder has
    // to account for its whole input.
    trailing.push_back(0x00);
    EXPECT_FALSE(web::brotli_decompress(trailing));
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(web::brotli_decompress(garbage));
}

TEST(Pages, MainPageLoadsItsSixteenScriptsInOrder) {
    const std::string html = asset_text("/renderer/index.html");
    // The raw string needs its own delimiter because the pattern contains )" itself. Only tags of
    // exactly this form are collected; a script tag with another attribute would be missing from
    // the list.
    std::regex src(R"re(<script src="([^"]+)"></script>)re");
    std::vector<std::string> scripts;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator(); ++it)
        scripts.push_back((*it)[1]);
    const std::vector<std::string> expected = {
        "shell-bridge.js", "droplist.js", "crosshairs-data.js",
        "crosshairs.js",   "buy.js",      "spike.js",
        "monitor.js",      "sens.js",     "trends.js",
        "maps.js",         "agents.js",   "matches.js",
        "live.js",         "setup.js",    "auth.js",
        "app.js",
    };
    EXPECT_THAT(scripts, ElementsAreArray(expected));
}

// A policy in a meta element does not cover what precedes it, so it has to come before anything
// that loads. The search text includes the line breaks and the two-space indent, so reformatting
// the head fails this test too.
TEST(Pages, EachPageDeclaresItsPolicyFirstAfterTheCharacterSet) {
    struct Case {
        const char* key;
        const char* policy;
    } cases[] = {
        {"/renderer/index.html",
         "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src 'none'; font-src 'self';"},
        {"/overlay/overlay.html",
         "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'none';"},
    };
    for (const Case& c : cases) {
        const std::string html = asset_text(c.key);
        const std::string head =
            std::string(
                "<head>\n  <meta charset=\"utf-8\">\n  <meta http-equiv=\"Content-Security-Policy\" content=\"") +
            c.policy + "\">";
        EXPECT_NE(html.find(head), std::string::npos) << c.key;
    }
    // The overlay borrows the renderer's bridge script; from /overlay/overlay.html the relative
    // path resolves to the key /renderer/shell-bridge.js.
    EXPECT_NE(asset_text("/overlay/overlay.html").find("<script src=\"../renderer/shell-bridge.js\"></script>"),
              std::string::npos);
}

}  // namespace
