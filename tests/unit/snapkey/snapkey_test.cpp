// SnapKey control on real folders with the fake SnapKey.exe, and the kill of every SnapKey.exe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "../../support/fake_clock.h"
#include "../core/test_support.h"
#include "app/snapkey/snapkey.h"
#include "platform/process.h"

// POSIX has no header declare this, and the spawn calls below need it to pass the environment on.
extern char** environ;

using core::Json;
using testing_support::LogTap;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> bytes ("/" for a folder)

// One map for a whole folder lets a single comparison catch missing, changed and surplus files
// alike. A root that does not exist gives an empty map, not an exception.
Tree tree_of(const fs::path& root) {
    Tree out;
    std::error_code ec;
    // Stepping with increment(ec) keeps an error from throwing. The loop then ends with what was
    // gathered so far.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        out[rel] = it->is_directory() ? "/" : read_file(it->path());
    }
    return out;
}

// An empty tree creates nothing, not even `root`, so a case can start without a work folder.
void plant(const fs::path& root, const Tree& tree) {
    for (const auto& [rel, bytes] : tree) {
        const fs::path p = root / rel;
        // A file's parent folders are made as well, so a tree need not list them.
        fs::create_directories(bytes == "/" ? p : p.parent_path());
        if (bytes != "/") write_file(p, bytes);
    }
}

bool ended(int pid) { return testing_support::process_ended(pid); }

// Tries for about 20 s in steps of 10 ms, then once more, so a condition that became true during
// the last sleep still counts. `f` runs many times and must be harmless to repeat.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 2000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// Read once per process, since the tests both plant these bytes and compare against them.
const std::string& fake_bytes() {
    static const std::string bytes = read_file(FAKE_SNAPKEY);
    return bytes;
}

// Gives each test its own folders, settings and log tap. What SnapKey was started is not kept here
// but by the app code for the whole process, so a test that leaves one running would turn the next
// test's first toggle into a stop.
class Snapkey : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.set_auto_advance(true);
        // Only paths are set here. Neither folder exists until a test or the code under test makes
        // it, and tests with a table of cases point both at a new folder for each case.
        dirs.source = root / "program" / "snapkey";
        dirs.work = root / "appdata" / "snapkey";
        ::setenv("FAKE_SNAPKEY_RECORD", (root / "starts.jsonl").c_str(), 1);
        ::unsetenv("FAKE_SNAPKEY_MODE");
    }
    void TearDown() override {
        // The members are destroyed after TearDown, so whatever still runs is ended while its
        // folder exists.
        app::snapkey_kill_all();
        app::snapkey_is_running();
    }

    // Puts the fake at `path`, executable.
    void place_fake(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, fake_bytes());
        // Without the execute bit every start would fail with "Permission denied", which one
        // failure case below brings about on purpose.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    // A started fake appends one line of JSON to the file named by FAKE_SNAPKEY_RECORD. Before the
    // first start the file is missing and the result is empty, so this can be polled at once.
    std::vector<Json> starts() {
        std::vector<Json> out;
        std::ifstream in(root / "starts.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }

    // Drops the two fields that tests do not predict, so that the rest can be compared with a
    // literal.
    Json toggle_records() {
        Json out = Json::array();
        for (auto& r : tap.records("snapkey:toggle")) {
            r.erase("at");
            r.erase("step");
            out.push_back(r);
        }
        return out;
    }

    // Declared before `store`, whose path is taken from it. Members are destroyed in reverse
    // order, so the folder also outlives the store.
    TempDir root;
    app::SnapkeyDirs dirs;
    testing_support::ScopedFakeClock clock;
    core::Store store{root / "settings.json"};
    LogTap tap;
};

// The whole answer is compared, so a surplus or missing key fails too. A null error means there is
// none to show.
Json status(bool available, Json error, bool running) {
    return {{"available", available}, {"error", error}, {"running", running}};
}

TEST_F(Snapkey, NothingToStartAnswersNotAvailableAndStoresNothing) {
    // Merely asking reports no error. Only the attempt to switch on, next, answers with
    // kSnapkeyNotBuilt.
    EXPECT_EQ(app::read_snapkey_status(dirs), status(false, nullptr, false));
    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(false, app::kSnapkeyNotBuilt, false));
    // The fallback "unset" comes back only when the key is absent, which a stored false could not
    // be mistaken for.
    EXPECT_EQ(store.get("snapkeyEnabled", "unset"), "unset");
    EXPECT_EQ(toggle_records(), Json::array());
    EXPECT_FALSE(fs::exists(dirs.work));
    // A folder that cannot be determined holds nothing, not the current folder's SnapKey.exe.
    place_fake(fs::current_path() / "SnapKey.exe");
    // Both paths are empty here, and an empty path joined with "SnapKey.exe" is a relative name.
    // Looked up as it is, it would find the fake just placed in the current folder.
    EXPECT_EQ(app::locate_snapkey(app::SnapkeyDirs{}), std::nullopt);
    // The current folder is not a TempDir, so the fake has to be taken out by hand.
    fs::remove(fs::current_path() / "SnapKey.exe");
}

TEST_F(Snapkey, FirstToggleFillsTheWorkFolderAndStartsItThere) {
    const std::string cfg_template = "[Group]\nkey1=81\nkey2=69\n";
    struct Case {
        const char* name;
        Tree source;  // besides SnapKey.exe, when `exe_in_source`
        Tree work_before;
        bool exe_in_source;
        Tree work_after;  // besides SnapKey.exe
    };
    // In the first case config.cfg.default arrives as config.cfg and readme.txt stays behind.
    // Without a template the built-in config is written. A config.cfg already in the work folder
    // wins over the template, while an icon is overwritten. With no program in the source folder,
    // the work copy is used as it stands.
    const std::vector<Case> cases = {
        {"everything",
         {{"config.cfg.default", cfg_template},
          {"icon.ico", "I"},
          {"snapkey.ico", "S"},
          {"meta", "/"},
          {"meta/a.txt", "A"},
          {"meta/sub", "/"},
          {"meta/sub/b.txt", "B"},
          {"readme.txt", "not copied"}},
         {},
         true,
         {{"config.cfg", cfg_template},
          {"icon.ico", "I"},
          {"snapkey.ico", "S"},
          {"meta", "/"},
          {"meta/a.txt", "A"},
          {"meta/sub", "/"},
          {"meta/sub/b.txt", "B"}}},
        {"no template",
         {{"icon_off.ico", "O"}},
         {},
         true,
         {{"config.cfg", std::string(app::kBuiltInConfig)}, {"icon_off.ico", "O"}}},
        {"the user's config and old icons stay; new icons replace",
         {{"config.cfg.default", cfg_template}, {"icon.ico", "new"}},
         {{"config.cfg", "edited"}, {"icon.ico", "old"}, {"meta", "/"}, {"meta/old.txt", "kept"}},
         true,
         {{"config.cfg", "edited"}, {"icon.ico", "new"}, {"meta", "/"}, {"meta/old.txt", "kept"}}},
        {"only the work folder has it", {}, {{"config.cfg", "edited"}}, false, {{"config.cfg", "edited"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        dirs.source = d / "program" / "snapkey";
        dirs.work = d / "appdata" / "snapkey";
        plant(dirs.source, c.source);
        plant(dirs.work, c.work_before);
        place_fake((c.exe_in_source ? dirs.source : dirs.work) / "SnapKey.exe");
        // A tap of its own sees only this case's records, so exactly one toggle can be expected.
        LogTap t;
        // Starts add up over the cases, because the record file stays in the fixture's folder
        // while the program folders change. The count is therefore compared with the one before.
        const std::size_t before = starts().size();

        EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, true));
        Tree want = c.work_after;
        // Expected in the work folder in every case, also when it was there from the beginning.
        want["SnapKey.exe"] = fake_bytes();
        EXPECT_EQ(tree_of(dirs.work), want);
        EXPECT_EQ(store.get("snapkeyEnabled", nullptr), true);
        ASSERT_EQ(t.records("snapkey:toggle").size(), 1u);
        const Json rec = t.records("snapkey:toggle")[0];
        EXPECT_EQ((Json{rec["error"], rec["ok"], rec["running"]}), (Json{"", true, true}));

        // The toggle can answer before the new process has written its record.
        ASSERT_TRUE(eventually([&] { return starts().size() == before + 1; }));
        const Json start = starts().back();
        // The start is judged from inside the fake: it ran from the work folder with no extra
        // arguments, its streams on /dev/null and in a session of its own.
        EXPECT_EQ(start["argv"], Json::array({(dirs.work / "SnapKey.exe").string()}));
        EXPECT_EQ(start["cwd"], dirs.work.string());
        EXPECT_EQ(start["streams"], Json::array({"/dev/null", "/dev/null", "/dev/null"}));
        EXPECT_EQ(start["ownSession"], true);
        // What the fake read at its start equals the final file, so the config was in place before
        // the process began.
        EXPECT_EQ(start["config"], want["config.cfg"]);
        // Needed before the next case, whose toggle would otherwise switch this one off, and
        // before `d` goes with the files it runs from.
        app::snapkey_kill_all();
        EXPECT_TRUE(eventually([] { return !app::snapkey_is_running(); }));
    }
}

TEST_F(Snapkey, SecondToggleStopsIt) {
    place_fake(dirs.source / "SnapKey.exe");
    ASSERT_EQ(app::snapkey_toggle(store, dirs)["running"], true);
    // The pid comes from the start record, so that has to be there before it is read.
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const int pid = starts()[0]["pid"];
    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, false));
    // Checked without waiting: when the toggle answers "not running", the process has already
    // ended.
    EXPECT_TRUE(ended(pid));
    EXPECT_EQ(store.get("snapkeyEnabled", nullptr), false);
    EXPECT_EQ(toggle_records(), Json::parse(R"([{"error":"","ok":true,"running":true},
                                               {"error":"","ok":true,"running":false}])"));
}

TEST_F(Snapkey, OneThatQuitItselfIsSeenAndStartsAgain) {
    place_fake(dirs.source / "SnapKey.exe");
    ::setenv("FAKE_SNAPKEY_MODE", "quit", 1);
    app::snapkey_toggle(store, dirs);
    // Nobody switched it off, so the status query itself has to notice that the process is gone.
    EXPECT_TRUE(eventually([&] { return app::read_snapkey_status(dirs) == status(true, nullptr, false); }));
    ::unsetenv("FAKE_SNAPKEY_MODE");
    // The stored setting is still true from the first toggle. That this one starts SnapKey again
    // shows that a toggle goes by what runs, not by the setting.
    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, true));
    EXPECT_EQ(store.get("snapkeyEnabled", nullptr), true);
    EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
}

TEST_F(Snapkey, FailuresAnswerTheSystemsTextAndLeaveItOff) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;  // what the text begins with
        bool remembered;    // later status answers show it (only a failed start of the program)
    };
    const std::vector<Case> cases = {
        {"not executable",
         [&] {
             place_fake(dirs.source / "SnapKey.exe");
             fs::permissions(dirs.source / "SnapKey.exe", fs::perms::owner_read | fs::perms::owner_write);
         },
         "Permission denied (os error 13)", true},
        {"a foreign format",
         [&] {
             place_fake(dirs.source / "SnapKey.exe");
             // The length is given because the bytes contain NULs, where a plain C string would
             // end. The file keeps the execute permission from place_fake, so the start gets as
             // far as the format check.
             write_file(dirs.source / "SnapKey.exe", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(200, '\0'));
         },
         "Exec format error (os error 8)", true},
        {"work folder not creatable",
         [&] {
             place_fake(dirs.source / "SnapKey.exe");
             // Makes the case's top folder, then puts a file where "appdata" should be. Creating
             // "appdata/snapkey" then fails, since a path cannot lead through a file.
             fs::create_directories(dirs.work.parent_path().parent_path());
             write_file(dirs.work.parent_path(), "a file where the folder belongs");
         },
         "Not a directory (os error 20)", false},
        {"copy failed without a work copy",
         [&] { fs::create_directories(dirs.source / "SnapKey.exe"); },  // a folder cannot be copied as a file
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        dirs.source = d / "program" / "snapkey";
        dirs.work = d / "appdata" / "snapkey";
        // The lambdas use the fixture's `dirs` when they run, so this has to follow the two
        // assignments above.
        c.arrange();
        LogTap t;
        const Json answer = app::snapkey_toggle(store, dirs);
        ASSERT_TRUE(answer["error"].is_string()) << answer;
        EXPECT_THAT(answer["error"].get<std::string>(), ::testing::StartsWith(c.error));
        // The last case expects the prefix "", which any text has. This line is what makes it
        // demand a message.
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
        EXPECT_EQ(answer["running"], false);
        // A failed start is stored as off, so the next launch does not try to restore it.
        EXPECT_EQ(store.get("snapkeyEnabled", nullptr), false);
        ASSERT_EQ(t.records("snapkey:toggle").size(), 1u);
        EXPECT_EQ(t.records("snapkey:toggle")[0]["ok"], false);
        EXPECT_EQ(t.records("snapkey:toggle")[0]["error"], answer["error"]);
        // A failed start stays visible to later queries until something changes it; a failed
        // preparation of the folder is told once, in the toggle's answer.
        EXPECT_EQ(app::read_snapkey_status(dirs)["error"], c.remembered ? answer["error"] : Json(nullptr));
        // No partly made copy may stay under the temporary name after a failure.
        EXPECT_FALSE(fs::exists(dirs.work / "SnapKey.exe.tmp"));
    }
}

TEST_F(Snapkey, AFailedCopyKeepsTheOldWorkCopyWholeAndStartsIt) {
    place_fake(dirs.work / "SnapKey.exe");
    // A folder in place of the program makes the copy fail, as in the last failure case. Here an
    // older work copy exists, so the toggle succeeds with it.
    fs::create_directories(dirs.source / "SnapKey.exe");
    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, true));
    EXPECT_EQ(read_file(dirs.work / "SnapKey.exe"), fake_bytes());
    EXPECT_FALSE(fs::exists(dirs.work / "SnapKey.exe.tmp"));
}

TEST_F(Snapkey, RestoreStartsItOnlyWhenEnabledIsTrue) {
    place_fake(dirs.source / "SnapKey.exe");
    // Only the JSON value true counts. The text "true" and the number 1 do not, and neither does
    // null.
    for (const Json& value : {Json("true"), Json(1), Json(false), Json(nullptr)}) {
        store.set("snapkeyEnabled", value);
        app::restore_snapkey(store, dirs);
        EXPECT_FALSE(app::snapkey_is_running()) << value;
    }
    // A restore with nothing to do leaves no record, so the three records counted at the end come
    // from the calls below.
    EXPECT_EQ(tap.records("snapkey:restore").size(), 0u);
    store.set("snapkeyEnabled", true);
    app::restore_snapkey(store, dirs);
    EXPECT_TRUE(app::snapkey_is_running());
    // With the source gone, only the work copy can be started. The kill comes next because a
    // SnapKey still running would make the check after the restore meaningless.
    fs::remove_all(root / "program");
    app::snapkey_kill_all();
    app::restore_snapkey(store, dirs);  // the work copy from the first start
    EXPECT_TRUE(app::snapkey_is_running());
    // Now neither folder holds a program. The setting is still true, so the attempt is made and
    // logged as failed.
    fs::remove_all(dirs.work);
    app::snapkey_kill_all();
    app::restore_snapkey(store, dirs);
    Json oks = Json::array();
    for (auto& r : tap.records("snapkey:restore")) oks.push_back(r["ok"]);
    EXPECT_EQ(oks, Json::parse("[true, true, false]"));
}

// Started by someone else; with `own_session` as an earlier run of the program started it.
int start_fake(const fs::path& exe, const char* mode, bool own_session = false) {
    // The test's own FAKE_SNAPKEY_MODE is left out before `mode` is added, as two entries of one
    // name would leave open which of them the fake sees.
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FAKE_SNAPKEY_MODE=", 18) != 0) env_storage.push_back(*e);
    if (mode) env_storage.push_back(std::string("FAKE_SNAPKEY_MODE=") + mode);
    std::vector<char*> envp;
    // Points into the strings themselves, so env_storage must be complete by now: growing it later
    // could move them. The null pointer ends the list.
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Returns an error number instead of setting errno; the caller gets -1 then. Otherwise the
    // process is a child of the test, which has to wait for it.
    const int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

TEST_F(Snapkey, TheKillEndsEverySnapKeyWithItsChildrenButNeverThisProcess) {
    place_fake(root / "elsewhere" / "SnapKey.exe");
    // The same bytes under another name: this one must survive, which shows that the program's
    // name decides and not its contents.
    place_fake(root / "other" / "name");
    const int plain = start_fake(root / "elsewhere" / "SnapKey.exe", nullptr);
    const int stubborn = start_fake(root / "elsewhere" / "SnapKey.exe", "ignore-term");
    const int parent = start_fake(root / "elsewhere" / "SnapKey.exe", "child");
    const int bystander = start_fake(root / "other" / "name", nullptr);
    ASSERT_TRUE(eventually([&] { return starts().size() == 4; }));
    // The grandchild's pid is known only from its parent's record, so all four starts have to be
    // recorded first.
    int grandchild = 0;
    for (const auto& s : starts())
        if (s["pid"] == parent) grandchild = s["child"];
    ASSERT_GT(grandchild, 0);

    app::snapkey_kill_all();
    // The second one ignores SIGTERM, so a polite request alone would not pass. The grandchild
    // must go along with its parent.
    for (int pid : {plain, stubborn, parent, grandchild}) EXPECT_TRUE(ended(pid)) << pid;
    EXPECT_FALSE(ended(bystander));

    // Named like this program: everything so named goes, but not the caller.
    platform::kill_by_name(fs::read_symlink("/proc/self/exe").filename().string(), std::chrono::seconds(3));
    ::kill(bystander, SIGKILL);
    // An ended child stays in the process table until it is waited for. The grandchild is not the
    // test's own child and cannot be waited for here.
    for (int pid : {plain, stubborn, parent, bystander}) ::waitpid(pid, nullptr, 0);
}

// What the kernel calls a process, as ps shows it.
std::string comm_of(int pid) {
    // A process that is gone has no such file, and the empty name returned then matches nothing.
    // The kernel cuts these names to 15 characters, which "SnapKey.exe" with its 11 fits into.
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Only the program file counts, or the name together with the work copy: a process that calls
// itself SnapKey.exe, one started through a link of that name, a script of that name elsewhere, a
// program that only has the work copy among its arguments, and programs with names close to it
// live on.
TEST_F(Snapkey, TheKillGoesByTheProgramFileNotTheNameAProcessGivesItself) {
    // Changes only the name the kernel shows. The program file of the process remains the Python
    // interpreter.
    const char* rename =
        "import ctypes, time\n"
        "ctypes.CDLL(None).prctl(15, b'SnapKey.exe', 0, 0, 0)\n"
        "time.sleep(600)\n";
    char* py_argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(rename), nullptr};
    pid_t renamed = 0;
    ASSERT_EQ(posix_spawnp(&renamed, "python3", nullptr, nullptr, py_argv, environ), 0);

    fs::create_directories(root / "link");
    // Started through the link, the process is shown as SnapKey.exe, while its program file is the
    // one the link leads to.
    fs::create_symlink("/bin/sleep", root / "link" / "SnapKey.exe");
    std::string link = (root / "link" / "SnapKey.exe").string(), secs = "600";
    char* link_argv[] = {link.data(), secs.data(), nullptr};
    pid_t linked = 0;
    ASSERT_EQ(posix_spawn(&linked, link.c_str(), nullptr, nullptr, link_argv, environ), 0);

    std::vector<int> alike;
    // A longer name, another case and a shorter name: the match must be exact in all three
    // respects.
    for (const char* name : {"SnapKey.exe.old", "snapkey.exe", "SnapKey.ex"}) {
        place_fake(root / "alike" / name);
        alike.push_back(start_fake(root / "alike" / name, nullptr));
    }
    fs::create_directories(root / "script");
    // The script notes the pid of its sleep in a file beside itself, so that the test can end it
    // later. That process is not the test's child.
    write_file(root / "script" / "SnapKey.exe", "#!/bin/sh\nsleep 600 &\necho $! > \"$0.child\"\nwait\n");
    fs::permissions(root / "script" / "SnapKey.exe", fs::perms::owner_all);
    const int script = start_fake(root / "script" / "SnapKey.exe", nullptr);
    const std::string work_copy = (dirs.work / "SnapKey.exe").string();
    // This one has the work copy's path among its arguments but not the name, so just one of the
    // two signs is present.
    char* reader_argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                           const_cast<char*>("import time; time.sleep(600)"), const_cast<char*>(work_copy.c_str()),
                           nullptr};
    pid_t reader = 0;
    ASSERT_EQ(posix_spawnp(&reader, "python3", nullptr, nullptr, reader_argv, environ), 0);
    place_fake(root / "real" / "SnapKey.exe");
    const int real = start_fake(root / "real" / "SnapKey.exe", nullptr);
    // A new process takes on its name a moment after the spawn. Killing earlier would prove
    // nothing about processes that bear it.
    ASSERT_TRUE(eventually([&] {
        return comm_of(renamed) == "SnapKey.exe" && comm_of(linked) == "SnapKey.exe" &&
               comm_of(script) == "SnapKey.exe";
    }));
    const fs::path script_child = root / "script" / "SnapKey.exe.child";
    // Four records: the three with similar names and the real one. The line break at the end tells
    // that the sleep's pid has been written in full.
    ASSERT_TRUE(eventually(
        [&] { return starts().size() == 4 && fs::exists(script_child) && read_file(script_child).ends_with("\n"); }));

    // Given the folders, so the rule about the work copy applies as well, and the script and the
    // reader are really put to the test.
    app::snapkey_kill_all(dirs);
    EXPECT_TRUE(ended(real));
    for (int pid : alike) EXPECT_FALSE(ended(pid)) << pid;
    EXPECT_FALSE(ended(renamed));
    EXPECT_FALSE(ended(linked));
    EXPECT_FALSE(ended(script));
    EXPECT_FALSE(ended(reader));
    ::kill(std::stoi(read_file(script_child)), SIGKILL);
    for (int pid : {script, static_cast<int>(reader)}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (int pid : alike) ::kill(pid, SIGKILL);
    for (int pid : {renamed, linked}) ::kill(pid, SIGKILL);
    for (int pid : alike) ::waitpid(pid, nullptr, 0);
    for (int pid : {real, static_cast<int>(renamed), static_cast<int>(linked)}) ::waitpid(pid, nullptr, 0);
}

// Every pid in the start records: the fakes, their children and the scripts' shells.
std::vector<int> pids_in(const std::vector<Json>& records) {
    // A record has only the keys that fit what wrote it, so missing keys and values that are not
    // numbers are passed over.
    std::vector<int> out;
    for (const auto& r : records)
        for (const char* key : {"pid", "child", "script"})
            if (r.contains(key) && r[key].is_number()) out.push_back(r[key]);
    return out;
}

// A shell script standing in for SnapKey.exe, as Linux users often have it: its process runs the
// shell, so only its name and its arguments tell it is SnapKey. It records its shell, then starts
// the fake twice, once as its child and once cut loose from it (as Wine starts its processes),
// and waits; with `quit` it ends at once instead of waiting.
std::string snapkey_script(bool quit = false) {
    // The script leaves three records: its own and one from each fake. The second fake is started
    // from a subshell that ends at once, so it is no longer a descendant of the script, and
    // following parents alone would miss it.
    return std::string("#!/bin/sh\n") + "printf '{\"script\":%d}\\n' $$ >> \"$FAKE_SNAPKEY_RECORD\"\n" + "\"" +
           FAKE_SNAPKEY + "\" &\n" + "( \"" + FAKE_SNAPKEY + "\" & )\n" + (quit ? "exit 0\n" : "wait\n");
}

// Whatever SnapKey.exe is, the program ends it with everything it started: switched off, at exit
// (which knows no folders, only what it started), and as a leftover of an earlier run.
TEST_F(Snapkey, EveryKindOfSnapKeyEndsWithWhatItStarted) {
    struct Kind {
        const char* name;
        bool script;
        std::size_t records;  // start records of one SnapKey with what it started
    };
    // The counts are used to wait until everything has started: one record for the program, three
    // for the script with its two fakes.
    const std::vector<Kind> kinds = {{"a program", false, 1}, {"a script", true, 3}};
    enum class End { SwitchedOff, AtExit, Leftover };
    for (const Kind& kind : kinds) {
        for (End end : {End::SwitchedOff, End::AtExit, End::Leftover}) {
            SCOPED_TRACE(std::string(kind.name) + ", end " + std::to_string(static_cast<int>(end)));
            // Each of the six combinations starts from nothing: no old records to count, and no
            // work copy from the one before.
            fs::remove(root / "starts.jsonl");
            fs::remove_all(dirs.work);
            fs::remove_all(dirs.source);
            place_fake(dirs.source / "SnapKey.exe");
            // Overwrites the fake's contents only, so the script keeps the execute permission that
            // place_fake gave.
            if (kind.script) write_file(dirs.source / "SnapKey.exe", snapkey_script());
            ::setenv("FAKE_SNAPKEY_MODE", "child", 1);  // the program starts a helper of another name

            int earlier = 0;
            if (end == End::Leftover) {
                // The earlier run left its work copy, and SnapKey running from it.
                fs::create_directories(dirs.work);
                fs::copy_file(dirs.source / "SnapKey.exe", dirs.work / "SnapKey.exe");
                // The app code did not start this one and has no note of it, so it can be found
                // only by its name and the work folder. It gets its own session, as a SnapKey
                // started by a toggle does.
                earlier = start_fake(dirs.work / "SnapKey.exe", "child", true);
                ASSERT_GT(earlier, 0);
            } else {
                ASSERT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, true));
            }
            // Killing before all are up could miss a process that has not been recorded yet, and
            // the pids below would be incomplete.
            ASSERT_TRUE(eventually([&] { return starts().size() == kind.records; })) << starts().size();
            ::unsetenv("FAKE_SNAPKEY_MODE");
            const std::vector<int> pids = pids_in(starts());
            // In "child" mode each fake brings one child: 1 + 1 = 2 for the program, and 1 shell +
            // 2 fakes + 2 children = 5 for the script.
            ASSERT_EQ(pids.size(), kind.script ? 5u : 2u);  // each fake with its child

            switch (end) {
                case End::SwitchedOff:
                    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, false));
                    EXPECT_EQ(store.get("snapkeyEnabled", nullptr), false);
                    break;
                case End::AtExit: app::snapkey_kill_all(); break;
                // Needs the folders, unlike the exit case above, because nothing this process
                // started leads to the leftover.
                case End::Leftover: app::snapkey_kill_all(dirs); break;
            }
            for (int pid : pids) EXPECT_TRUE(ended(pid)) << pid;
            EXPECT_FALSE(app::snapkey_is_running());
            // Only the leftover was spawned by the test itself, so the test has to collect it.
            if (earlier > 0) {
                ::kill(earlier, SIGKILL);
                ::waitpid(earlier, nullptr, 0);
            }
        }
    }
}

// Setup shows SnapKey running as long as what it started runs, even when its own process (a
// launcher script) has quit; switching it off ends that too.
TEST_F(Snapkey, ALauncherThatQuitLeavingSnapKeyRunningStillShowsRunning) {
    place_fake(dirs.source / "SnapKey.exe");
    write_file(dirs.source / "SnapKey.exe", snapkey_script(true));
    ASSERT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, true));
    // The script and its two fakes. No mode is set here, so the fakes start no children.
    ASSERT_TRUE(eventually([&] { return starts().size() == 3; }));
    int script = 0;
    for (const auto& r : starts())
        if (r.contains("script")) script = r["script"];
    // Until the shell has ended, "running" could be true on its account alone, and the check after
    // this would prove nothing.
    ASSERT_TRUE(eventually([&] { return ended(script); }));
    EXPECT_EQ(app::read_snapkey_status(dirs), status(true, nullptr, true));

    // A toggle stops what runs. Had the quit launcher been taken for the end of SnapKey, this one
    // would start a second set.
    EXPECT_EQ(app::snapkey_toggle(store, dirs), status(true, nullptr, false));
    for (int pid : pids_in(starts())) EXPECT_TRUE(ended(pid)) << pid;
    EXPECT_EQ(app::read_snapkey_status(dirs), status(true, nullptr, false));
}

}  // namespace

// Each test program runs in a PID namespace of its own where the system allows it: there the kill
// of every SnapKey.exe reaches only this test's processes.
int main(int argc, char** argv) {
    // The variable is set before the program starts itself again, so the second run goes straight
    // to the tests and does not nest further.
    if (!std::getenv("TSD_IN_PID_NAMESPACE")) {
        pid_t probe = 0;
        // A trial with the harmless program "true". The exec further down replaces this process
        // for good, so whether a namespace can be made has to be known before.
        char* probe_argv[] = {const_cast<char*>("unshare"), const_cast<char*>("--pid"),
                              const_cast<char*>("--fork"),  const_cast<char*>("--mount-proc"),
                              const_cast<char*>("true"),    nullptr};
        int status = -1;
        if (posix_spawnp(&probe, "unshare", nullptr, nullptr, probe_argv, environ) == 0 &&
            ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ::setenv("TSD_IN_PID_NAMESPACE", "1", 1);
            // A shell is the namespace's first process, so it reaps what ends there and this
            // program is an ordinary one that a kill could reach.
            std::vector<char*> args = {probe_argv[0],
                                       probe_argv[1],
                                       probe_argv[2],
                                       probe_argv[3],
                                       const_cast<char*>("sh"),
                                       const_cast<char*>("-c"),
                                       const_cast<char*>("\"$@\"; exit $?"),
                                       const_cast<char*>("sh")};
            // Resolved now, because after the exec /proc/self/exe would lead to another program.
            std::string self = fs::read_symlink("/proc/self/exe").string();
            args.push_back(self.data());
            // The shell's "$@" gets this program's path and then the original arguments, so test
            // filters still work. The "sh" before them only fills $0.
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execvp("unshare", args.data());
        }
    }
    ::testing::InitGoogleMock(&argc, argv);
    // Also reached when no namespace could be made or the exec failed. The tests then run among
    // the system's other processes.
    return RUN_ALL_TESTS();
}
