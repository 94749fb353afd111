// e2e_seed: puts what a user would have set up before an end-to-end run into the real places,
// through the program's own code:
//
//   e2e_seed secret-set USER [SERVICE]  stores the text on stdin (one line, newline dropped) as the
//                                 credential USER ("riotKey", "token") of the program, or of
//                                 SERVICE (e.g. the older identifier, for the migration)
//   e2e_seed secret-get USER [SERVICE]  prints the stored credential; exit 1 when there is none
//   e2e_seed secret-delete USER [SERVICE]  removes the credential; exit 1 when one is left
//   e2e_seed cache DATA DIR       merges DATA/matches/*.json (a gen_matches folder) into the
//                                 match cache folder DIR for the player of DATA/account.json
//
// The secret travels on stdin so it never shows in a process list. Exit 2 for a bad command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/matchstore/match_cache.h"
#include "core/credentials.h"
#include "core/json_util.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: e2e_seed secret-set USER [SERVICE] < value | secret-get USER [SERVICE] | "
                 "secret-delete USER [SERVICE] | cache DATA DIR\n");
    return 2;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int seed_cache(const fs::path& data, const fs::path& dir) {
    const auto account = core::parse_json(read_file(data / "account.json"));
    if (!account || !account->is_object() || !(*account)["puuid"].is_string()) {
        std::fprintf(stderr, "e2e_seed: no account.json with a puuid in %s\n", data.c_str());
        return 1;
    }
    std::vector<analysis::MatchDoc> docs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "matches", ec))
        if (auto doc = analysis::MatchDoc::parse(read_file(entry.path()))) docs.push_back(std::move(*doc));
    if (ec || docs.empty()) {
        std::fprintf(stderr, "e2e_seed: no matches in %s\n", (data / "matches").c_str());
        return 1;
    }
    platform::create_private_dirs(dir, ec);  // as the program makes it
    const std::string riot_id =
        (*account).value("gameName", std::string()) + "#" + (*account).value("tagLine", std::string());
    analysis::MatchCache cache(dir);
    cache.merge_matches(docs, (*account)["puuid"].get<std::string>(), riot_id);
    const auto cached = cache.load_index()["matches"].size();
    std::printf("%zu\n", cached);
    return cached > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool secret_call = (args.size() == 2 || args.size() == 3) && !args.empty();
    const std::string service = args.size() == 3 ? args[2] : core::kService;
    if (secret_call && args[0] == "secret-set") {
        std::string value;
        std::getline(std::cin, value);
        core::secret_set_in(service, args[1], value);
        if (core::secret_get_from(service, args[1]) != value) {
            std::fprintf(stderr, "e2e_seed: the credential store did not keep %s\n", args[1].c_str());
            return 1;
        }
        return 0;
    }
    if (secret_call && args[0] == "secret-get") {
        const auto value = core::secret_get_from(service, args[1]);
        if (!value) return 1;
        std::cout << *value << "\n";
        return 0;
    }
    if (secret_call && args[0] == "secret-delete") {
        core::secret_set_in(service, args[1], std::nullopt);
        return core::secret_get_from(service, args[1]) ? 1 : 0;
    }
    if (args.size() == 3 && args[0] == "cache") return seed_cache(args[1], args[2]);
    return usage();
}
