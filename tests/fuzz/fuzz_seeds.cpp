// Writes the fuzz targets' seed corpora from gen_matches' output, through the program's own
// writers where it has them (the settings store, the match cache), so every seed is what the
// program really reads.
//
// Usage: fuzz_seeds GEN_DIR OUT_DIR   (GEN_DIR: a gen_matches --out folder)
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/match_doc.h"
#include "analysis/matchstore/match_cache.h"
#include "analysis/valclient/content.h"
#include "core/json_util.h"
#include "core/settings_store.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_seeds GEN_DIR OUT_DIR\n";
        return 2;
    }
    const fs::path gen = argv[1], out = argv[2];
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
    const analysis::ContentTables tables = analysis::content_tables_from_lists(body("agents"), body("maps"), body("weapons"));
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
    return 0;
}
