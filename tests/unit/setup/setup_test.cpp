/*
 * Drives the setup library end to end on real folders: arguments are parsed, a desktop entry is
 * handed to GIO, and installations are made, replaced and removed under temporary homes. A layout
 * computed from such a home tells install() and remove() where things go, and the tests read the
 * same paths back from the disk. Payloads are built in memory with the version in their contents,
 * so an installed file shows which install wrote it. A refused payload or a full disk must leave
 * the earlier version in place, and the shared lock file may stay behind while staging folders may
 * not.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "../core/test_support.h"
#include "installer/setup.h"
#include "setup_support.h"

using namespace setup;
using namespace setup_support;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(SetupCommandLine, TheUpdatesArgumentsAndTheRest) {
    // The /S stands behind /ARGS. Read as setup's own it would make the mode Quiet, so Passive
    // shows that parsing stopped at /ARGS.
    const CommandLine update = parse_command_line({"/P", "/R", "/UPDATE", "/ARGS", "--x", "/S"});
    EXPECT_EQ(update.mode, Mode::Passive);
    EXPECT_TRUE(update.run && update.update && !update.remove);
    EXPECT_EQ(update.program_args, (std::vector<std::string>{"--x", "/S"})) << "after /ARGS all is the program's";
    EXPECT_EQ(update.error, "");
    EXPECT_EQ(parse_command_line({}).mode, Mode::Ask);
    EXPECT_EQ(parse_command_line({"/S", "/R"}).mode, Mode::Quiet);
    const CommandLine purge = parse_command_line({"/S", "/REMOVE", "/PURGE"});
    EXPECT_TRUE(purge.remove && purge.purge && purge.error.empty());
    // One broken rule per list: an unknown switch, another style of switch, /PURGE without
    // /REMOVE, and /REMOVE together with running or updating. The first list names its type
    // because bare braces give the loop nothing to deduce one from.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"/X"}, {"--help"}, {"/PURGE"}, {"/REMOVE", "/R"}, {"/REMOVE", "/UPDATE"}})
        EXPECT_NE(parse_command_line(bad).error, "") << bad.front();
}

// What GIO (the desktop's menus) makes of the entry: it starts the launcher, whatever its path
// holds, or there is no entry. The launcher writes the path it was started by.
TEST(SetupDesktopEntry, GioStartsTheLauncherWhateverItsPath) {
    TempDir dir;
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=T\nExec=tovrik-sightdeck\nTryExec=tovrik-sightdeck\n";
    // Outside the launcher's folder, so the script's own quoting never has to cope with the odd
    // names below.
    const fs::path ran = dir / "ran";
    // An entry GIO could not start, which it cannot for a path with "%" or one that is not UTF-8,
    // is not made.
    const struct {
        std::string name;
        bool made;
    } cases[] = {{"plain", true},       {"with space", true},        {"quote\"and'apostrophe", true},
                 {"dollar$HOME", true}, {"back\\slash", true},       {"semi;colon", true},
                 {"tab\there", true},   {"star*?#()`~|&<>", true},   {"100%", false},
                 {"%U", false},         {"latin1-\xe9t\xe9", false}, {"utf8-\xc3\xa9t\xc3\xa9", true}};
    for (const auto& [name, made] : cases) {
        // The odd characters are in the folder's name. The program keeps its plain name, while its
        // full path needs the quoting under test.
        const fs::path launcher = dir / name / "tovrik-sightdeck";
        fs::create_directories(launcher.parent_path());
        // The path is written to a second file and then renamed. A rename within one folder is
        // atomic, so the polling loop below cannot read half a path.
        write_file(launcher, "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran.string() + ".tmp' && mv '" + ran.string() +
                                 ".tmp' '" + ran.string() + "'\n");
        // Must come before the entry is loaded, since GIO takes no entry whose program is not
        // executable.
        fs::permissions(launcher, fs::perms::owner_all);
        const auto made_entry = desktop_entry_for(text, launcher);
        EXPECT_EQ(made_entry.has_value(), made) << name;
        if (!made_entry) continue;
        const fs::path entry = dir / "t.desktop";
        write_file(entry, *made_entry);
        // Without this the report of the case before would end the wait at once and be compared
        // with the wrong path.
        fs::remove(ran);
        // GIO returns null when Exec or TryExec names no program it can find, so this also checks
        // that the TryExec line was led to the launcher.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << name << ": " << read_file(entry);
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr)) << name;
        g_object_unref(info);
        // A launch returns before the script has run, so this looks every 10 ms for up to 30 s. A
        // script that never reports compares as "" and fails with the entry's text.
        for (int i = 0; i < 3000 && !fs::exists(ran); ++i) usleep(10000);
        EXPECT_EQ(fs::exists(ran) ? read_file(ran) : "", launcher.string()) << name << ": " << read_file(entry);
    }
    // Not a field code.
    EXPECT_EQ(desktop_exec_arg("/home/100%U/x"), "/home/100%%U/x");
}

TEST(SetupEntryNames, OnlyPathsBelowTheFolder) {
    // A trailing slash is allowed because a folder's entry is named that way, as "icons/" is in
    // payload().
    for (const char* ok : {"tovrik-sightdeck", "icons/32x32.png", "icons/", "a/b/c"})
        EXPECT_TRUE(safe_entry_name(ok)) << ok;
    // Every segment counts, not just the first: "icons/../../x" starts below the folder and still
    // climbs out. Empty and "." segments are refused at any place tried here, and so is a
    // backslash, though Linux allows it in a file name.
    for (const char* bad : {"", "/etc/passwd", "../x", "icons/../../x", "a//b", "./x", "a\\b", "icons/."})
        EXPECT_FALSE(safe_entry_name(bad)) << bad;
}

namespace {

// The order matters to the callers: index 0 is the main program, index 1 is tovrik-mender, and the
// last entry is an icon. Tests replace, erase or break entries by these positions.
std::vector<PayloadEntry> payload(const std::string& version) {
    std::vector<PayloadEntry> p = {file_entry("tovrik-sightdeck", "#!/bin/sh\necho " + version + "\n", 0755),
                                   file_entry("tovrik-mender", "#!/bin/sh\n", 0755)};
    p.push_back(PayloadEntry{"icons/", true, 0755, {}});
    for (const ThemeIcon& icon : theme_icons()) p.push_back(file_entry(std::string("icons/") + icon.file, version));
    return p;
}

}  // namespace

TEST(SetupInstall, OverAnInstallationKeepsSnapkeyAndAFailureKeepsTheOldVersion) {
    TempDir home;
    const Layout layout = user_layout(home.path(), home / ".local" / "share");
    const Outcome first = install(layout, payload("0.2.4"), kEntry, {});
    ASSERT_TRUE(first.installed) << first.error;
    EXPECT_EQ(first.error, "");
    // The link holds the absolute path of the program, so it is compared as stored and not by what
    // it resolves to.
    EXPECT_EQ(fs::read_symlink(layout.launcher), layout.program_dir / "tovrik-sightdeck");
    EXPECT_EQ(read_file(layout.icon_theme / "256x256" / "apps" / "net.tovrik.sightdeck.png"), "0.2.4");
    // kEntry names the bare program. The installed entry must name the launcher's full path, which
    // works without the launcher's folder being on PATH.
    EXPECT_NE(read_file(layout.desktop_entry).find("Exec=" + layout.launcher.string()), std::string::npos);
    EXPECT_EQ(fs::status(layout.program_dir / "tovrik-sightdeck").permissions() & fs::perms::all, fs::perms(0755));
    // No payload holds this folder, so it survives the update below only if install() carries it
    // into the new program folder.
    fs::create_directories(layout.program_dir / "snapkey");
    write_file(layout.program_dir / "snapkey" / "SnapKey.exe", "the player's");

    // A payload that cannot be read, names a place outside the folder or lacks a program file:
    // nothing changes, and the message says why.
    auto with = [](std::size_t index, PayloadEntry entry) {
        // An index past the end appends, so with(99, ...) keeps the payload complete and adds one
        // entry, while 0 and 1 replace a program file.
        std::vector<PayloadEntry> p = payload("0.2.5");
        if (index < p.size()) p[index] = std::move(entry);
        else p.push_back(std::move(entry));
        return p;
    };
    std::vector<PayloadEntry> unreadable = payload("0.2.5");
    // Some bytes arrive before the error, so the failure comes when part of the file may already
    // be written.
    unreadable.back().read = [](const Sink& sink) {
        sink("half");
        return std::string("this installer is damaged: icons/x cannot be read (CRC error)");
    };
    std::vector<PayloadEntry> no_repair_tool = payload("0.2.5");
    no_repair_tool.erase(no_repair_tool.begin() + 1);
    // A program file has to be a regular file with an execute bit: a folder of that name or a file
    // with mode 0644 counts as missing, just as an erased entry does.
    const std::pair<std::vector<PayloadEntry>, std::string> cases[] = {
        {unreadable, "this installer is damaged: icons/x cannot be read (CRC error)"},
        {with(99, file_entry("../../escaped", "x")), "may not write: ../../escaped"},
        {no_repair_tool, "damaged: it holds no program file tovrik-mender"},
        {with(0, PayloadEntry{"tovrik-sightdeck/", true, 0755, {}}),
         "damaged: it holds no program file tovrik-sightdeck"},
        {with(1, PayloadEntry{"tovrik-mender/", true, 0755, {}}), "damaged: it holds no program file tovrik-mender"},
        {with(0, file_entry("tovrik-sightdeck", "#!/bin/sh\n", 0644)), "it holds no program file tovrik-sightdeck"}};
    for (const auto& [bad, why] : cases) {
        const Outcome failed = install(layout, bad, kEntry, {});
        EXPECT_FALSE(failed.installed) << why;
        EXPECT_NE(failed.error.find(why), std::string::npos) << failed.error;
        EXPECT_EQ(read_file(layout.program_dir / "tovrik-sightdeck"), "#!/bin/sh\necho 0.2.4\n");
        EXPECT_EQ(names_in(layout.program_dir.parent_path()),
                  (std::vector<std::string>{".tovrik-sightdeck.lock", "tovrik-sightdeck"}))
            << "no staging folder is left";
    }
    // The program folder is .local/lib/tovrik-sightdeck, so "../../escaped" from it or from a
    // folder beside it would land in .local.
    EXPECT_FALSE(fs::exists(home / ".local" / "escaped"));

    const Outcome second = install(layout, payload("0.2.5"), kEntry, {});
    ASSERT_TRUE(second.installed) << second.error;
    EXPECT_EQ(read_file(layout.program_dir / "tovrik-sightdeck"), "#!/bin/sh\necho 0.2.5\n");
    EXPECT_EQ(read_file(layout.program_dir / "snapkey" / "SnapKey.exe"), "the player's");
    EXPECT_EQ(read_file(layout.icon_theme / "32x32" / "apps" / "net.tovrik.sightdeck.png"), "0.2.5");
    EXPECT_EQ(names_in(layout.program_dir.parent_path()),
              (std::vector<std::string>{".tovrik-sightdeck.lock", "tovrik-sightdeck"}));
}

// A home whose path no menu entry can name: the program is installed without one, and the user is
// told how to start it.
TEST(SetupInstall, AHomeNoMenuEntryCanNameGetsNoneAndIsTold) {
    TempDir dir;
    // The second name ends in a byte that is not UTF-8. The message shows it as "?", so the
    // expected text differs from the real path there.
    for (const auto& [home, shown] : {std::pair<std::string, std::string>{"100%", "100%"}, {"caf\xe9", "caf?"}}) {
        const Layout layout = user_layout(dir / home, dir / home / ".local" / "share");
        fs::create_directories(layout.desktop_entry.parent_path());
        // An entry left by an earlier install has to go too, or the menu would keep one that
        // starts nothing.
        write_file(layout.desktop_entry, "an entry from before, as dead");
        const Outcome outcome = install(layout, payload("0.2.4"), kEntry, {});
        // A non-empty error does not mean failure: `installed` tells whether the program is in
        // place, and the text may then be only a notice.
        EXPECT_TRUE(outcome.installed) << home;
        EXPECT_FALSE(fs::exists(layout.desktop_entry)) << home;
        EXPECT_NE(outcome.error.find("no menu entry was made"), std::string::npos) << outcome.error;
        EXPECT_TRUE(outcome.error.ends_with("start it with " + (dir / shown / ".local/bin/tovrik-sightdeck").string()))
            << outcome.error;
    }
}

TEST(SetupRemove, TheInstallationGoesAndWhatIsNotOursStays) {
    TempDir home;
    const Layout layout = user_layout(home.path(), home / ".local" / "share");
    ASSERT_TRUE(install(layout, payload("0.2.4"), kEntry, {}).installed);
    fs::create_directories(home / ".local" / "share" / "net.tovrik.sightdeck" / "matches");
    write_file(home / ".local" / "share" / "net.tovrik.sightdeck" / "matches" / "m.json", "{}");
    EXPECT_EQ(remove(layout).error, "");
    EXPECT_FALSE(installed(layout));
    // symlink_status looks at the link itself. A plain exists() follows it and would call a
    // dangling launcher link gone.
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

// A disk that fills up: a small file system in a mount namespace of a child of its own holds one
// version but not a second beside it. The message gives the system's cause.
TEST(SetupInstall, AFullDiskIsNamedAndKeepsTheInstalledVersion) {
    TempDir home;
    const Layout layout = user_layout(home.path(), home / ".local" / "share");
    // The small file system will cover this folder only, so the result file, kept outside it,
    // stays visible to the parent.
    const fs::path lib = layout.program_dir.parent_path();
    fs::create_directories(lib);
    const fs::path result = home / "result";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the destructors of objects it shares with the parent,
    // such as `home`, do not run a second time.
    if (child == 0) {
        // The mounts are made private first, or the tmpfs could spread to the namespace the child
        // came from.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tsd-full", lib.c_str(), "tmpfs", 0, "size=1m") != 0) {
            write_file(result, std::strerror(errno));
            ::_exit(77);
        }
        std::vector<PayloadEntry> big = payload("0.2.4");
        // 600 KiB fit once into the 1 MiB file system. A second version beside the first would
        // need 1200 KiB of 1024.
        big.push_back(file_entry("data", std::string(600 << 10, 'x')));
        const Outcome first = install(layout, big, kEntry, {});
        big[0] = file_entry("tovrik-sightdeck", "#!/bin/sh\necho 0.2.5\n", 0755);
        const Outcome second = install(layout, big, kEntry, {});
        std::string names;
        // Gathered in the child, because the tmpfs and all in it are gone for the parent.
        for (const auto& name : names_in(lib)) names += name + " ";
        write_file(result, std::to_string(first.installed) + first.error + "\n" + std::to_string(second.installed) +
                               "\n" + second.error + "\n" + read_file(layout.program_dir / "tovrik-sightdeck") + names);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace with a tmpfs of the test's own here (it needs root): " << read_file(result);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string what = read_file(result);
    // Cuts at the second line break. The first install's error follows its "1" directly, so "1\n0"
    // also proves that this error was empty.
    EXPECT_EQ(what.substr(0, what.find('\n', what.find('\n') + 1)), "1\n0") << what;
    EXPECT_NE(what.find("cannot write " + lib.string() + "/.tovrik-sightdeck-"), std::string::npos) << what;
    EXPECT_NE(what.find(": No space left on device\n"), std::string::npos) << what;
    EXPECT_TRUE(what.ends_with("echo 0.2.4\n.tovrik-sightdeck.lock tovrik-sightdeck ")) << what;
}
