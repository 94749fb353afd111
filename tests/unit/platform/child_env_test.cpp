// The programs this process starts get the environment it was started with: a variable the
// program set for itself (as the shell sets its rendering variables) is not theirs, one the user
// had set keeps the user's value, and the file-creation mask is the user's, not the private one
// the programs set for themselves. Each road a child is started by: a detached start (installer,
// repair tool, game launch), a watched start (SnapKey) and the browser opened for a link.
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/url.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, perms);
}

// The environment a child wrote into `file` (`env` output), once it is there.
std::optional<std::map<std::string, std::string>> env_written(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A shell command that writes its environment and its mask (as "UMASK=0022") into `out` whole
// (through a rename), and a script of it.
std::string env_command(const fs::path& out) {
    return "(env; echo UMASK=$(umask)) > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() +
           "'";
}
std::string env_script(const fs::path& out) { return "#!/bin/sh\n" + env_command(out) + "\n"; }

}  // namespace

TEST(ChildEnvironment, EveryRoadGivesTheChildTheVariablesAsTheyWereAtStart) {
    const fs::path dir = fs::temp_directory_path() / ("tsd-child-env-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The browser for links: the default handler of this test's own data and config folders.
    const fs::path browser = dir / "browser.sh";
    write(browser, env_script(dir / "browser.env"), fs::perms::owner_all);
    write(dir / "share" / "applications" / "tsd-env-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Env browser\nExec=" + browser.string() +
              " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n");
    write(dir / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=tsd-env-browser.desktop\n");
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // As the user started us: one variable set, the other not, the usual mask; then the
    // program's own settings.
    ::umask(022);
    platform::make_created_files_private();
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
    ::unsetenv("GDK_RENDERING");
    platform::set_own_env_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    platform::set_own_env_default("GDK_RENDERING", "image");
    ASSERT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0") << "the user's value stays";
    ASSERT_STREQ(std::getenv("GDK_RENDERING"), "image") << "ours, for this process";

    ASSERT_TRUE(platform::spawn_detached("/bin/sh", {"-c", env_command(dir / "detached.env")}));
    write(dir / "snapkey" / "SnapKey.exe", env_script(dir / "watched.env"), fs::perms::owner_all);
    std::string error;
    auto watched = platform::spawn_watched(dir / "snapkey" / "SnapKey.exe", dir / "snapkey", error);
    ASSERT_TRUE(watched) << error;
    ASSERT_TRUE(platform::open_url("https://example.invalid/env"));

    for (const char* road : {"detached", "watched", "browser"}) {
        SCOPED_TRACE(road);
        const auto env = env_written(dir / (std::string(road) + ".env"));
        ASSERT_TRUE(env);
        EXPECT_EQ(env->count("GDK_RENDERING"), 0u);
        EXPECT_EQ(env->count("WEBKIT_SKIA_ENABLE_CPU_RENDERING") ? env->at("WEBKIT_SKIA_ENABLE_CPU_RENDERING") : "",
                  "0");
        EXPECT_EQ(env->count("UMASK") ? env->at("UMASK") : "", "0022");
        EXPECT_EQ(env->count("XDG_DATA_HOME") ? env->at("XDG_DATA_HOME") : "", (dir / "share").string())
            << "the rest is passed on";
    }
    EXPECT_STREQ(std::getenv("GDK_RENDERING"), "image") << "this process keeps its own";
    EXPECT_EQ(::umask(077), 077u) << "and its private mask";
    fs::remove_all(dir);
}
