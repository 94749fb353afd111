#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "../core/test_support.h"
#include "installer/setup.h"

using namespace setup;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(SetupCommandLine, TheUpdatesArgumentsAndTheRest) {
    const CommandLine update = parse_command_line({"/P", "/R", "/UPDATE", "/ARGS", "--x", "/S"});
    EXPECT_EQ(update.mode, Mode::Passive);
    EXPECT_TRUE(update.run && update.update && !update.remove);
    EXPECT_EQ(update.program_args, (std::vector<std::string>{"--x", "/S"})) << "after /ARGS all is the program's";
    EXPECT_EQ(update.error, "");
    EXPECT_EQ(parse_command_line({}).mode, Mode::Ask);
    EXPECT_EQ(parse_command_line({"/S", "/R"}).mode, Mode::Quiet);
    const CommandLine purge = parse_command_line({"/S", "/REMOVE", "/PURGE"});
    EXPECT_TRUE(purge.remove && purge.purge && purge.error.empty());
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"/X"}, {"--help"}, {"/PURGE"}, {"/REMOVE", "/R"}, {"/REMOVE", "/UPDATE"}})
        EXPECT_NE(parse_command_line(bad).error, "") << bad.front();
}

// What GIO (the desktop's menus) makes of the entry: it starts the launcher, whatever its path
// holds. The launcher writes the path it was started by.
TEST(SetupDesktopEntry, GioStartsTheLauncherWhateverItsPath) {
    TempDir dir;
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=T\nExec=tovrik-sightdeck\nTryExec=tovrik-sightdeck\n";
    const fs::path ran = dir / "ran";
    for (const std::string name : {"plain", "with space", "quote\"and'apostrophe", "dollar$HOME", "back\\slash",
                                   "semi;colon", "tab\there", "star*?#()`~|&<>"}) {
        const fs::path launcher = dir / name / "tovrik-sightdeck";
        fs::create_directories(launcher.parent_path());
        write_file(launcher, "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran.string() + ".tmp' && mv '" + ran.string() +
                                 ".tmp' '" + ran.string() + "'\n");
        fs::permissions(launcher, fs::perms::owner_all);
        const fs::path entry = dir / "t.desktop";
        write_file(entry, desktop_entry_for(text, launcher));
        fs::remove(ran);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << name << ": " << read_file(entry);
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr)) << name;
        g_object_unref(info);
        for (int i = 0; i < 3000 && !fs::exists(ran); ++i) usleep(10000);
        EXPECT_EQ(fs::exists(ran) ? read_file(ran) : "", launcher.string()) << name << ": " << read_file(entry);
    }
    // Not a field code. (GIO looks for the program before it reads field codes, so it cannot
    // start such a path at all.)
    EXPECT_EQ(desktop_exec_arg("/home/100%U/x"), "/home/100%%U/x");
}

TEST(SetupEntryNames, OnlyPathsBelowTheFolder) {
    for (const char* ok : {"tovrik-sightdeck", "icons/32x32.png", "icons/", "a/b/c"})
        EXPECT_TRUE(safe_entry_name(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "../x", "icons/../../x", "a//b", "./x", "a\\b", "icons/."})
        EXPECT_FALSE(safe_entry_name(bad)) << bad;
}

namespace {

PayloadEntry file_entry(std::string name, std::string content, unsigned mode = 0644) {
    PayloadEntry e;
    e.name = std::move(name);
    e.mode = mode;
    e.write = [content](int fd) { return write_all(fd, content); };
    return e;
}

std::vector<PayloadEntry> payload(const std::string& version) {
    std::vector<PayloadEntry> p = {file_entry("tovrik-sightdeck", "#!/bin/sh\necho " + version + "\n", 0755),
                                   file_entry("tovrik-mender", "#!/bin/sh\n", 0755)};
    p.push_back(PayloadEntry{"icons/", true, 0755, {}});
    for (const ThemeIcon& icon : theme_icons()) p.push_back(file_entry(std::string("icons/") + icon.file, version));
    return p;
}

const std::string kEntry = "[Desktop Entry]\nType=Application\nName=T\nExec=tovrik-sightdeck\n";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SetupInstall, OverAnInstallationKeepsSnapkeyAndAFailureKeepsTheOldVersion) {
    TempDir home;
    const Layout layout = user_layout(home.path(), home / ".local" / "share");
    const Outcome first = install(layout, payload("0.2.4"), kEntry, {});
    ASSERT_TRUE(first.installed) << first.error;
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(fs::read_symlink(layout.launcher), layout.program_dir / "tovrik-sightdeck");
    EXPECT_EQ(read_file(layout.icon_theme / "256x256" / "apps" / "net.tovrik.sightdeck.png"), "0.2.4");
    EXPECT_NE(read_file(layout.desktop_entry).find("Exec=" + layout.launcher.string()), std::string::npos);
    EXPECT_EQ(fs::status(layout.program_dir / "tovrik-sightdeck").permissions() & fs::perms::all, fs::perms(0755));
    fs::create_directories(layout.program_dir / "snapkey");
    write_file(layout.program_dir / "snapkey" / "SnapKey.exe", "the player's");

    // A payload that cannot be written, or names a place outside the folder: nothing changes.
    std::vector<PayloadEntry> broken = payload("0.2.5");
    broken.back().write = [](int) { return false; };
    std::vector<PayloadEntry> escaping = payload("0.2.5");
    escaping.push_back(file_entry("../../escaped", "x"));
    std::vector<PayloadEntry> no_repair_tool = payload("0.2.5");
    no_repair_tool.erase(no_repair_tool.begin() + 1);
    for (const auto& bad : {broken, escaping, no_repair_tool}) {
        const Outcome failed = install(layout, bad, kEntry, {});
        EXPECT_FALSE(failed.installed);
        EXPECT_NE(failed.error, "");
        EXPECT_EQ(read_file(layout.program_dir / "tovrik-sightdeck"), "#!/bin/sh\necho 0.2.4\n");
        EXPECT_EQ(names_in(layout.program_dir.parent_path()),
                  (std::vector<std::string>{".tovrik-sightdeck.lock", "tovrik-sightdeck"}))
            << "no staging folder is left";
    }
    EXPECT_FALSE(fs::exists(home / ".local" / "escaped"));

    const Outcome second = install(layout, payload("0.2.5"), kEntry, {});
    ASSERT_TRUE(second.installed) << second.error;
    EXPECT_EQ(read_file(layout.program_dir / "tovrik-sightdeck"), "#!/bin/sh\necho 0.2.5\n");
    EXPECT_EQ(read_file(layout.program_dir / "snapkey" / "SnapKey.exe"), "the player's");
    EXPECT_EQ(read_file(layout.icon_theme / "32x32" / "apps" / "net.tovrik.sightdeck.png"), "0.2.5");
    EXPECT_EQ(names_in(layout.program_dir.parent_path()),
              (std::vector<std::string>{".tovrik-sightdeck.lock", "tovrik-sightdeck"}));
}

TEST(SetupRemove, TheInstallationGoesAndWhatIsNotOursStays) {
    TempDir home;
    const Layout layout = user_layout(home.path(), home / ".local" / "share");
    ASSERT_TRUE(install(layout, payload("0.2.4"), kEntry, {}).installed);
    fs::create_directories(home / ".local" / "share" / "net.tovrik.sightdeck" / "matches");
    write_file(home / ".local" / "share" / "net.tovrik.sightdeck" / "matches" / "m.json", "{}");
    EXPECT_EQ(remove(layout).error, "");
    EXPECT_FALSE(installed(layout));
    for (const fs::path& p : {layout.program_dir, layout.launcher, layout.desktop_entry,
                              layout.icon_theme / "128x128" / "apps" / "net.tovrik.sightdeck.png"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::exists(home / ".local" / "share" / "net.tovrik.sightdeck" / "matches" / "m.json"));

    // A launcher that is not our link is someone else's.
    write_file(layout.launcher, "another program");
    const Outcome over = install(layout, payload("0.2.4"), kEntry, {});
    EXPECT_TRUE(over.installed);
    EXPECT_NE(over.error.find("left alone"), std::string::npos) << over.error;
    EXPECT_EQ(remove(layout).error, "");
    EXPECT_EQ(read_file(layout.launcher), "another program");
}
