/*
 * Tests the updater's steps around a download, from deciding that an offered version is newer to
 * clearing away the folders of earlier updates. Versions, manifests and the version named in a
 * signature's comment are checked as plain text, with tables of inputs and expected results. The
 * installer and folder tests work on real files in temporary folders, and one starts real
 * processes to see whether clean-up waits for them. Errors are matched by a part of their text, so
 * wording around that part may change.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "../core/test_support.h"
#include "app/updater/installer.h"
#include "app/updater/manifest.h"
#include "updater_test_support.h"

using namespace app;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// The installed version is 0.2.4 throughout. The result has three states: true for newer, false
// for the same or older, and nullopt when the offered text is not a version, which must not be
// mistaken for "not newer".
TEST(Versions, OnlyAStrictlyNewerVersionCounts) {
    struct Case {
        const char* offered;
        std::optional<bool> newer;
    };
    // 0.2.10 shows that parts compare as numbers: 10 is above 4, while as text "10" would sort
    // below "4". A small v in front is accepted and a capital one is not. The last row has a part
    // too large for 64 bits, which must be rejected rather than wrap round to some smaller number.
    const std::vector<Case> cases = {
        {"0.2.5", true},
        {"0.2.10", true},
        {"0.3.0-beta", true},
        {"1.0.0", true},
        {"v0.2.5", true},
        {"0.2.5+build.7", true},
        {"0.2.4", false},
        {"0.2.3", false},
        {"v0.2.4", false},
        {"0.2.4-rc.1", false},
        {"0.2", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"0.2.4.1", std::nullopt},
        {"00.2.5", std::nullopt},
        {"0.2.-5", std::nullopt},
        {"V0.2.5", std::nullopt},
        {"0.2.5-", std::nullopt},
        {"0.2.5-rc..1", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.offered, "0.2.4"), c.newer) << c.offered;
}

TEST(Versions, PreReleasesSortBelowTheirReleaseAndByIdentifiers) {
    // Each is older than the next.
    const std::vector<const char*> order = {
        "0.2.5-alpha", "0.2.5-alpha.1", "0.2.5-alpha.beta", "0.2.5-beta.2", "0.2.5-beta.11", "0.2.5-rc.1", "0.2.5"};
    // Neighbours are compared in both directions, so a comparison that always said "newer" would
    // fail. The list covers three rules: a longer identifier list beats its own prefix (alpha,
    // alpha.1), a number sorts below a word (alpha.1, alpha.beta), and numbers compare by value
    // (beta.2, beta.11).
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        EXPECT_EQ(is_newer_version(order[i + 1], order[i]), true) << order[i + 1] << " > " << order[i];
        EXPECT_EQ(is_newer_version(order[i], order[i + 1]), false) << order[i] << " < " << order[i + 1];
    }
}

TEST(SignedVersion, TheSignatureMustNameTheOfferedVersionAndItMustBeNewer) {
    struct Case {
        const char* comment;
        const char* offered;
        const char* error;  // "" when the installer may start
    };
    // The comment is split at tabs and a field must begin with "version:", so spaces as separators
    // or "fileversion:" do not count. The first such field wins: 0.2.5 followed by 0.2.3 passes
    // for an offered 0.2.5. The match is by exact text, so v0.2.5 is not 0.2.5. An empty version
    // equals an empty offer and is stopped only by the newer check.
    const std::vector<Case> cases = {
        {"timestamp:1\tfile:setup\tversion:0.2.5", "0.2.5", ""},
        {"version:0.3.0-beta.1\ttimestamp:1", "0.3.0-beta.1", ""},
        {"timestamp:1\tversion:0.2.5\tversion:0.2.3", "0.2.5", ""},
        {"timestamp:1\tfile:setup\tversion:0.2.3", "0.2.5", "is not the offered version"},
        {"timestamp:1\tfile:setup\tversion:0.2.3", "0.2.3", "is not newer than 0.2.4"},
        {"timestamp:1\tfile:setup\tversion:0.2.4", "0.2.4", "is not newer"},
        {"timestamp:1\tversion:v0.2.5", "0.2.5", "is not the offered version"},
        {"timestamp:1\tversion:", "", "is not newer"},
        {"timestamp:1\tfile:setup", "0.2.5", "does not name the update's version"},
        {"timestamp:1 file:setup version:0.2.5", "0.2.5", "does not name"},
        {"timestamp:1\tfile:version:0.2.5", "0.2.5", "does not name"},
        {"timestamp:1\tfileversion:0.2.5", "0.2.5", "does not name"},
        {"", "0.2.5", "does not name"},
    };
    for (const auto& c : cases) {
        const std::string error = signed_version_error(c.comment, c.offered, "0.2.4");
        // The empty expectation needs its own comparison: searching for an empty text succeeds in
        // any string, so the other branch would accept every error.
        if (*c.error == '\0') EXPECT_EQ(error, "") << c.comment;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.comment << ": '" << error << "'";
    }
}

TEST(Manifest, NeedsThreeTextsAndIgnoresOtherKeys) {
    // The extra key holds a number on purpose: the rule that values must be texts applies to the
    // three required keys and not to the rest.
    const auto ok = parse_manifest(R"({"version":"0.2.5","url":"https://h/u","signature":"s","notes":1})");
    ASSERT_TRUE(ok.manifest);
    EXPECT_EQ(ok.manifest->version, "0.2.5");
    EXPECT_EQ(ok.manifest->url, "https://h/u");
    EXPECT_EQ(ok.manifest->signature, "s");
    // The error must tell apart text that is not JSON, JSON of another shape, a missing key and a
    // key of the wrong type. A null url counts as the wrong type, not as missing.
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"", "not valid JSON"},
        {"{", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"url":"u","signature":"s"})", "no \"version\""},
        {R"({"version":"0.2.5","signature":"s"})", "no \"url\""},
        {R"({"version":"0.2.5","url":"u"})", "no \"signature\""},
        {R"({"version":25,"url":"u","signature":"s"})", "\"version\" is not a string"},
        {R"({"version":"0.2.5","url":null,"signature":"s"})", "\"url\" is not a string"},
    };
    for (const auto& [text, error] : bad) {
        const auto r = parse_manifest(text);
        EXPECT_FALSE(r.manifest) << text;
        EXPECT_NE(r.error.find(error), std::string::npos) << text << ": " << r.error;
    }
}

namespace {

// The start of a 64-bit little-endian ELF file of type `type`.
std::string elf_head(int type) {
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF is one: unsplit, it would be read as part of the first byte.
    std::string h =
        "\x7f"
        "ELF\x02\x01\x01";
    // The identification part of an ELF file is 16 bytes long and the type follows as two bytes,
    // low byte first. Type 3 thus becomes 03 00 at offsets 16 and 17, and 40 filler bytes bring
    // the head to 58.
    h.resize(16, '\0');
    h.push_back(static_cast<char>(type));
    h.push_back('\0');
    h += std::string(40, 'x');
    return h;
}

}  // namespace

TEST(InstallerKinds, DecidedByContent) {
    const std::string cfb = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest";
    // Executables (type 2) and position-independent ones (type 3) both count as setup programs.
    // The bare four-byte ELF magic is Unknown because it ends before the type field. The MZ row is
    // built from a C string, which stops at its zero byte, so three bytes are enough to recognise
    // that kind.
    const std::vector<std::pair<std::string, InstallerKind>> cases = {
        {elf_head(2), InstallerKind::SetupProgram},
        {elf_head(3), InstallerKind::SetupProgram},
        {elf_head(1), InstallerKind::Unknown},  // an object file
        {"\x7f"
         "ELF",
         InstallerKind::Unknown},
        {"#!/bin/sh\n", InstallerKind::SetupProgram},
        {"MZ\x90\x00", InstallerKind::WindowsExecutable},
        {cfb, InstallerKind::WindowsInstaller},
        {"PK\x03\x04....", InstallerKind::ZipArchive},
        {"PK\x05\x06", InstallerKind::ZipArchive},
        {"<html>", InstallerKind::Unknown},
        {"", InstallerKind::Unknown},
    };
    // Only the first four bytes go into the failure message, and substr accepts heads shorter than
    // that, including the empty one.
    for (const auto& [head, kind] : cases) EXPECT_EQ(installer_kind(head), kind) << head.substr(0, 4);
}

TEST(InstallerKinds, TheSetupProgramOfADownload) {
    TempDir dir;
    const std::string elf = elf_head(3) + std::string(200, 'e');
    // A case writes its own download, so plain files and archives run through the same checks. The
    // flag `extracted` says which path to expect: the download itself, or a new file taken out of
    // the archive.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool found;
        bool extracted;  // the program is folder/setup
    };
    const std::vector<Case> cases = {
        {"elf", [&](const fs::path& p) { write_file(p, elf); }, true, false},
        {"script", [&](const fs::path& p) { write_file(p, "#!/bin/sh\nexit 0\n"); }, true, false},
        {"windows exe", [&](const fs::path& p) { write_file(p, "MZ" + std::string(100, 'm')); }, false, false},
        {"windows installer",
         [&](const fs::path& p) { write_file(p, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(100, 'c')); }, false,
         false},
        {"empty", [&](const fs::path& p) { write_file(p, ""); }, false, false},
        {"zip with an elf entry",
         [&](const fs::path& p) {
             // The ELF entry comes last and is not named like an installer. It must be picked by
             // its content, after a text and a Windows program have been passed over.
             updater_testing::make_zip(p, {{"readme.txt", "hello"}, {"windows.exe", "MZ..."}, {"bin/tool", elf}});
         },
         true, true},
        {"zip with a ../x entry",
         [&](const fs::path& p) {
             updater_testing::make_zip(p, {{"../x", elf}});
         },
         true, true},
        {"zip without an installer",
         [&](const fs::path& p) {
             updater_testing::make_zip(p, {{"a.exe", "MZ"}, {"b.txt", "b"}});
         },
         false, false},
        {"broken zip", [&](const fs::path& p) { write_file(p, "PK\x03\x04 broken"); }, false, false},
    };
    for (const auto& c : cases) {
        // The download sits one level down in "inner", so that an entry called ../x, if its name
        // were used, would land in this case's own folder, where the check below looks for it.
        const fs::path folder = dir / c.name;
        fs::create_directories(folder / "inner");
        const fs::path download = folder / "inner" / "download";
        c.make(download);
        // The cap is 1 MiB, far above the 258 bytes of the test program (58 of head and 200 of
        // filler), so size plays no part in these cases.
        const auto found = find_setup_program(download, folder / "inner", 1 << 20);
        EXPECT_EQ(found.path.has_value(), c.found) << c.name << ": " << found.error;
        // A download without a program must explain itself with an error text. The rest of the
        // loop reads the found path and has to be skipped.
        if (!found.path) {
            EXPECT_FALSE(found.error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(*found.path, c.extracted ? folder / "inner" / "setup" : download) << c.name;
        EXPECT_EQ(installer_kind(read_file(*found.path)), InstallerKind::SetupProgram) << c.name;
        if (c.extracted) {
            EXPECT_EQ(read_file(*found.path), elf) << c.name;
            EXPECT_FALSE(fs::exists(folder / "x")) << c.name << ": an entry name never becomes a path";
            struct stat st {};
            ASSERT_EQ(::stat(found.path->c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name << ": not executable before it is started";
        }
    }
}

TEST(InstallerKinds, AnArchiveEntryAboveTheCapIsRefusedAndNotKept) {
    TempDir dir;
    const std::string elf = elf_head(2) + std::string(5000, 'e');
    updater_testing::make_zip(dir / "download", {{"setup", elf}});
    // The entry unpacks to 5058 bytes against a cap of 1000. Besides the refusal, no partly
    // written "setup" may stay behind in the folder.
    const auto found = find_setup_program(dir / "download", dir.path(), 1000);
    EXPECT_FALSE(found.path);
    EXPECT_FALSE(fs::exists(dir / "setup"));
}

TEST(PrivateFolder, NewFoldersOfMode0700AndExclusiveFiles) {
    TempDir dir;
    // Two calls with the same parent, which does not exist before the first one. The second must
    // cope with the parent being there and still return a different folder.
    const auto a = make_private_folder(dir / "net.tovrik.sightdeck");
    const auto b = make_private_folder(dir / "net.tovrik.sightdeck");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "net.tovrik.sightdeck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the parent made for it too";

    const int fd = create_private_file(*a / "download");
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::stat((*a / "download").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(create_private_file(*a / "download"), 0) << "an existing file is never reused";
    // The link points at a file that does not exist. An open that followed it would create the
    // target, so the last check looks for that file as well as for the refusal.
    fs::create_symlink(dir / "elsewhere", *b / "download");
    EXPECT_LT(create_private_file(*b / "download"), 0) << "a link is never followed";
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(PrivateFolder, OnlyUpdateFoldersChangedBeforeTheStartAreRemoved) {
    TempDir dir;
    const auto start = fs::file_time_type::clock::now();
    using std::chrono::hours, std::chrono::seconds;
    // `changed` is set as the entry's modification time, and `removed` says whether clean-up must
    // delete it.
    struct Entry {
        const char* name;
        bool folder;
        fs::file_time_type changed;
        bool removed;
    };
    // Removal needs all three: a name beginning with "update-", a folder, and a change before the
    // start. One second to either side of the start decides between update-second and
    // update-later. "updates-old" lacks the dash after "update" and stays.
    const std::vector<Entry> entries = {
        {"update-AbC123", true, start - hours(24 * 30), true},
        {"update-day", true, start - hours(24), true},
        {"update-second", true, start - seconds(1), true},
        {"update-later", true, start + seconds(1), false},  // an installer started since may run from it
        {"update-file", false, start - hours(24), false},
        {"EBWebView", true, start - hours(24), false},
        {"updates-old", true, start - hours(24), false},
    };
    for (const auto& e : entries) {
        const fs::path p = dir / e.name;
        if (e.folder) {
            fs::create_directories(p / "inner");
            write_file(p / "download", std::string(100, 'd'));
        } else {
            write_file(p, "x");
        }
        // The time is set last because creating entries inside a folder changes the folder's own
        // modification time and would make it look new.
        fs::last_write_time(p, e.changed);
    }
    // The link has a matching name and an old folder behind it, so a check that looked through
    // links would take it for a finished update. The count of 3 stands for the first three entries
    // alone.
    fs::create_directory_symlink(dir / "EBWebView", dir / "update-link");
    fs::last_write_time(dir / "EBWebView", start - hours(24));
    EXPECT_EQ(remove_finished_updates(dir.path(), start), 3u);
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::exists(dir / "EBWebView" / "download")) << "a link is not followed";
    // A parent folder that does not exist counts as nothing to remove and is no error.
    EXPECT_EQ(remove_finished_updates(dir / "missing", start), 0u);
}

// The installer of an update starts the program before it ends: the program's clean-up waits for
// it, whether it is a program or a script, and leaves its folder while it runs on.
TEST(PrivateFolder, AnOldFolderWhoseInstallerStillRunsIsWaitedFor) {
    TempDir dir;
    const auto start = fs::file_time_type::clock::now();
    // Sets up an old update folder with a running installer and returns its process id. The delay
    // reaches the copied sleep program as its argument, while the script has it written into its
    // text.
    auto start_installer = [&](const std::string& folder, bool script, const char* seconds) {
        const fs::path setup = dir / folder / "setup";
        fs::create_directories(setup.parent_path());
        if (script) write_file(setup, std::string("#!/bin/sh\nsleep ") + seconds + "\n");
        else fs::copy_file("/bin/sleep", setup);
        fs::permissions(setup, fs::perms::owner_all);
        // Dated an hour back only after the setup file is in place, since writing that file renews
        // the folder's time. Without this the folder would be kept for its age and the wait never
        // tested.
        fs::last_write_time(setup.parent_path(), start - std::chrono::hours(1));
        std::vector<std::string> args = {setup.string(), seconds};
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, which must therefore stay unchanged and
        // alive until the spawn has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, setup.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Until it runs the installer (a script: its interpreter), it is this test's copy.
        const auto self = fs::read_symlink("/proc/self/exe");
        // Gives up after 3000 rounds of 10 ms, about 30 seconds. A link that cannot be read sets
        // the error code and counts as not ready yet.
        for (int i = 0; i < 3000; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != self && !ec) break;
            usleep(10000);
        }
        return pid;
    };
    // An earlier test of this program may have the children reaped for it (SIGCHLD ignored).
    auto ended = [](pid_t pid) {
        int status = 0;
        // Asks without blocking: 0 means still running, the process id means it has just ended and
        // is now reaped, and ECHILD means that it was reaped before.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    };
    const pid_t program = start_installer("update-program", false, "2");
    const pid_t script = start_installer("update-script", true, "2");
    // The installers sleep for 2 seconds and the wait allows 60, so both folders can go within one
    // call. This test reaps neither child until afterwards, so an ended but unreaped process must
    // not count as running.
    EXPECT_EQ(remove_finished_updates(dir.path(), start, std::chrono::seconds(60)), 2u);
    EXPECT_TRUE(ended(program));
    EXPECT_TRUE(ended(script));
    EXPECT_FALSE(fs::exists(dir / "update-program"));

    // One that outlasts the wait keeps its folder.
    const pid_t lasting = start_installer("update-lasting", false, "60");
    // The installer sleeps for 60 seconds against a wait of 200 ms. The folder is old enough to
    // go, so the running process alone is what keeps it.
    EXPECT_EQ(remove_finished_updates(dir.path(), start, std::chrono::milliseconds(200)), 0u);
    EXPECT_TRUE(fs::exists(dir / "update-lasting" / "setup"));
    kill(lasting, SIGKILL);
    // Waiting after the kill makes sure that the process is gone before the next clean-up, which
    // must then remove the folder it had to leave before.
    waitpid(lasting, nullptr, 0);
    EXPECT_EQ(remove_finished_updates(dir.path(), start), 1u);
}

TEST(SetupProgramArgs, PassiveUpdateThenOurOwnArguments) {
    // /ARGS comes last of the fixed switches because what follows it is the program's own
    // arguments. It is there even when there are none.
    EXPECT_EQ(setup_program_args({}), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
    EXPECT_EQ(setup_program_args({"--x"}), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--x"}));
}
