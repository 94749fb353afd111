// Writes the fuzz targets' seed corpora from gen_matches' output, through the program's own
// writers where it has them (the settings store, the match cache), so every seed is what the
// program really reads.
//
// The updater's seeds are signed by minisign with a key pair made here in SIGNING_DIR (never
// committed), which then holds the public key, the signed file and its signatures for the
// signature target.
//
// Usage: fuzz_seeds GEN_DIR OUT_DIR SIGNING_DIR   (GEN_DIR: a gen_matches --out folder)
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/match_doc.h"
#include "analysis/matchstore/match_cache.h"
#include "analysis/valclient/content.h"
#include "core/app_paths.h"
#include "core/json_util.h"
#include "core/settings_store.h"
#include "mender/escalation.h"
#include "tests/unit/updater/updater_test_support.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The updater's readers: signature files minisign made (prehashed and legacy) for a small setup
// program, manifests as the update host serves them, and the heads of each installer kind.
void write_update_seeds(const fs::path& out, const fs::path& signing) {
    fs::remove_all(signing);
    fs::create_directories(signing);
    const auto key = updater_testing::make_signing_key(signing, "update");
    const fs::path setup = signing / "setup.sh";
    const std::string script = "#!/bin/sh\necho installed\n";
    write(setup, script);
    const std::string prehashed = updater_testing::sign(key, setup);
    const std::string legacy =
        updater_testing::sign(key, setup, true, "timestamp:1\tfile:setup.sh\thashed:0\tversion:0.2.5");
    fs::remove(key.secret_file);
    fs::remove(setup.string() + ".minisig");
    write(signing / "prehashed.minisig", prehashed);
    write(signing / "legacy.minisig", legacy);
    write(out / "signature" / "prehashed.minisig", prehashed);
    write(out / "signature" / "legacy.minisig", legacy);

    const std::string url = "https://127.0.0.1:8443/download/setup";
    write(out / "manifest" / "release", updater_testing::manifest_text("0.2.5", url, prehashed));
    write(out / "manifest" / "same", updater_testing::manifest_text("0.2.4", url, legacy));
    write(out / "manifest" / "pre-release",
          updater_testing::manifest_text("v0.3.0-beta.2.x-1+build.7", url, prehashed));
    write(out / "manifest" / "unreadable-version", updater_testing::manifest_text("0.2", url, "sig"));

    // ELF: the head of this program; a script; a zip archive holding the script, made by libzip;
    // a Windows program's DOS and PE headers; a compound file's header as Windows Installer
    // packages start.
    write(out / "installer_kind" / "elf", read("/proc/self/exe").substr(0, 64));
    write(out / "installer_kind" / "script", script);
    write(out / "installer_kind" / "zip",
          updater_testing::make_zip(signing / "setup.zip", {{"readme.txt", "x"}, {"setup", script}}));
    std::string pe(0x40, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[0x3c] = 0x40;
    write(out / "installer_kind" / "windows-program", pe + std::string("PE\0\0\x64\x86", 6));
    write(out / "installer_kind" / "windows-installer", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                                            std::string(16, '\0') +
                                                            std::string("\x3E\0\x03\0\xFE\xFF\x09\0", 8));
    fs::remove(signing / "setup.zip");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fuzz_seeds GEN_DIR OUT_DIR SIGNING_DIR\n";
        return 2;
    }
    const fs::path gen = argv[1], out = argv[2], signing = argv[3];
    fs::remove_all(out);

    std::vector<fs::path> match_files;
    for (const auto& e : fs::directory_iterator(gen / "matches")) match_files.push_back(e.path());
    std::sort(match_files.begin(), match_files.end());
    std::vector<analysis::MatchDoc> docs;
    for (const auto& f : match_files) {
        auto doc = analysis::MatchDoc::parse(read(f));
        if (!doc) {
            std::cerr << "fuzz_seeds: " << f << " does not parse\n";
            return 1;
        }
        docs.push_back(*doc);
    }
    if (docs.empty()) return 1;

    // Match documents: one whole, and each cut to its first two rounds (small seeds run fast).
    write(out / "match_doc" / "whole.json", docs.front().text());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        core::Json j = docs[i].to_json();
        if (auto rounds = j.find("roundResults"); rounds != j.end() && rounds->is_array() && rounds->size() > 2)
            rounds->erase(rounds->begin() + 2, rounds->end());
        write(out / "match_doc" / ("short-" + std::to_string(i) + ".json"), core::dump_compact(j));
    }

    // Content lists as the API answers them, and the stored form.
    for (const char* list : {"agents", "maps", "weapons"}) {
        write(out / "content" / (std::string(list) + ".json"), read(gen / "content" / (std::string(list) + ".json")));
    }
    const auto body = [&](const char* list) {
        return analysis::content_list_from_body(read(gen / "content" / (std::string(list) + ".json")));
    };
    const analysis::ContentTables tables =
        analysis::content_tables_from_lists(body("agents"), body("maps"), body("weapons"));
    const core::Json stored = {{"at", 1735732800000}, {"data", analysis::content_to_json(tables)}};
    write(out / "content" / "stored.json", core::dump_compact(stored));

    // settings.json as the store writes it.
    {
        const fs::path dir = out / "work-settings";
        fs::create_directories(dir);
        core::Store store(dir / "settings.json");
        store.set("riotId", "Demo Player#EUW");
        store.set("riotRegion", "eu");
        store.set("liveEnabled", true);
        store.set("snapkeyEnabled", false);
        store.set("spikeHotkey", "Alt+Shift+S");
        store.set("valContent", stored);
        write(out / "settings" / "settings.json", read(dir / "settings.json"));
        fs::remove_all(dir);
    }

    // index.json as a merge writes it.
    {
        const fs::path dir = out / "work-index";
        fs::create_directories(dir);
        const analysis::MatchCache cache(dir);
        const std::string player(docs.front().root()["players"].at(0)["puuid"].str());
        cache.merge_matches(docs, player, "Demo Player#EUW");
        write(out / "match_index" / "index.json", read(dir / "index.json"));
        write(out / "match_index" / "default.json", core::dump_compact(analysis::default_match_index()));
        fs::remove_all(dir);
    }

    // repair-state.json as the repair tool writes it (into a roaming folder of our own).
    {
        const fs::path dir = out / "work-repair";
        fs::create_directories(dir / core::kIdentifier);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        mender::write_repair_state(2);
        write(out / "repair_state" / "repair-state.json", read(dir / core::kIdentifier / "repair-state.json"));
        fs::remove_all(dir);
    }

    // The OS label's two sources.
    write(out / "os_label" / "os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    write(out / "os_label" / "reg-query",
          "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n"
          "    CurrentBuild    REG_SZ    22631\r\n    DisplayVersion    REG_SZ    23H2\r\n"
          "    UBR    REG_DWORD    0xfc5\r\n\r\n");

    // Sign-in callback queries: a code, a refusal, encoded values.
    write(out / "signin_query" / "code", "state=Zm9vYmFy&code=abc123");
    write(out / "signin_query" / "error", "error=access_denied&state=Zm9vYmFy");
    write(out / "signin_query" / "encoded", "code=a%20b%2Fc&state=%E2%9C%93&code=%zz+x");
    // The Riot Client's lockfile and the private part of a presence in a match (first byte: its role).
    write(out / "lockfile" / "lockfile", "Riot Client:4242:51234:c2VjcmV0LXBhc3N3b3Jk:https");
    write(out / "presence" / "in-match",
          std::string(1, '\0') + core::dump_compact(core::Json{{"sessionLoopState", "INGAME"},
                                                               {"matchMap", "/Game/Maps/Ascent/Ascent"},
                                                               {"queueId", "competitive"},
                                                               {"partyOwnerMatchScoreAllyTeam", 7},
                                                               {"partyOwnerMatchScoreEnemyTeam", 5}}));
    write(out / "presence" / "menus", std::string(1, '\0') + R"({"sessionLoopState":"MENUS","queueId":"unrated"})");

    write_update_seeds(out, signing);
    return 0;
}
