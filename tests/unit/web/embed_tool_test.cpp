// The asset embedder run on small page trees: what it accepts, and what fails the build.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a page tree of its own: put() fills src, run() writes out.cpp and ui next to it,
// and the test inspects those outputs.
class EmbedTool : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("web-embed-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted earlier run may have left, since a stale output could make a
        // check pass or fail wrongly.
        fs::remove_all(root_);
        fs::create_directories(root_ / "src/pages");
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / "src" / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool starts. An existing file is overwritten.
        std::ofstream(root_ / "src" / rel, std::ios::binary) << text;
    }

    // Runs the tool with one extra --define; returns its exit status.
    int run(const std::string& define = "TSD_HOST=example.test") {
        const std::string cmd = std::string("'") + TSD_EMBED_TOOL + "' --root '" + (root_ / "src").string() +
                                "' --folder pages --out-cpp '" + (root_ / "out.cpp").string() + "' --out-ui '" +
                                (root_ / "ui").string() + "' --define '" + define + "' 2>/dev/null";
        // std::system returns a platform-defined status, so the tests only tell zero from nonzero.
        return std::system(cmd.c_str());
    }

    fs::path root_;
};

TEST_F(EmbedTool, FillsSettingsAndHashesWhatIsStored) {
    put("pages/a.js", "const host = '@TSD_HOST@';\n");
    put("pages/page.html", "<!doctype html><script src=\"a.js\"></script>\n");
    put("pages/.a.js.swp", "editor leftovers");
    ASSERT_EQ(run(), 0);
    const std::string stored = web_test::read_file(root_ / "ui/pages/a.js");
    EXPECT_EQ(stored, "const host = 'example.test';\n");
    EXPECT_FALSE(fs::exists(root_ / "ui/pages/.a.js.swp"));
    const std::string cpp = web_test::read_file(root_ / "out.cpp");
    EXPECT_NE(cpp.find("\"/pages/a.js\""), std::string::npos);
    // The expected hash is taken from the stored copy, after the token was filled in; hashing the
    // source text would give a different value.
    EXPECT_NE(cpp.find("'sha256-" + web_test::sha256_base64(stored) + "'"), std::string::npos);
    EXPECT_NE(cpp.find("{\"/pages/page.html\", {}}"), std::string::npos);
}

TEST_F(EmbedTool, RemovedPageFileLeavesNoStaleCopy) {
    put("pages/a.js", "1;\n");
    put("pages/b.js", "2;\n");
    ASSERT_EQ(run(), 0);
    fs::remove(root_ / "src/pages/b.js");
    // The second run reuses the same output folder, which is what lets it find the old copy of
    // b.js.
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(root_ / "ui/pages/a.js"));
    EXPECT_FALSE(fs::exists(root_ / "ui/pages/b.js"));
}

TEST_F(EmbedTool, RefusesInlineCodeInPages) {
    const char* pages[] = {
        "<!doctype html><script>alert(1)</script>",
        "<!doctype html><SCRIPT type=\"text/javascript\">alert(1)</SCRIPT>",
        "<!doctype html><button onclick=\"alert(1)\">x</button>",
        "<!doctype html><body\nonload=alert(1)>",
        "<!doctype html><a href=\"javascript:alert(1)\">x</a>",
    };
    // Each case overwrites the same page.html, so a refused page cannot affect the next one.
    for (const char* html : pages) {
        put("pages/page.html", html);
        EXPECT_NE(run(), 0) << html;
    }
    // Near misses that must pass: the script sits in a comment, the "on" of data-on follows a
    // hyphen and not a space or slash, and "online" is text outside the tag.
    put("pages/page.html", "<!doctype html><!-- <script>old</script> --><button data-on=\"x\">online</button>");
    EXPECT_EQ(run(), 0);
}

TEST_F(EmbedTool, RefusesMissingOrUnsafeSettings) {
    put("pages/a.js", "const v = '@TSD_OTHER@';\n");
    EXPECT_NE(run(), 0);  // a token without a value
    put("pages/a.js", "const v = '@TSD_HOST@';\n");
    EXPECT_NE(run("TSD_HOST=x';alert(1);'"), 0);
    EXPECT_NE(run("TSD_HOST=<b>"), 0);
    // Colons, slashes, dots and digits belong to the allowed characters, so a full address with a
    // port gets through.
    EXPECT_EQ(run("TSD_HOST=https://example.test:8443/path"), 0);
}

}  // namespace
