// The analysis over a full match cache: 50 generated full-size matches (about 330 KB each) read
// from disk and turned into a report, next to what the JSON libraries alone need for the same
// files, and the merge of 50 downloaded documents into an empty cache.
//
// The matches are generated at start into a temporary folder by the gen_matches program of the
// same build, so no match data is committed.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/content_tables.h"
#include "analysis/match_doc.h"
#include "analysis/matchstore/match_cache.h"
#include "analysis/riot/report.h"
#include "analysis/riot/summary.h"

#ifndef TSD_GEN_MATCHES
#error "TSD_GEN_MATCHES must name the gen_matches program"
#endif

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kMatches = 50;
constexpr std::size_t kOutsizedBytes = 8u << 20;

struct Fixture {
    fs::path root;
    fs::path generated;  // gen_matches output: matches/<id>.json as downloaded
    fs::path cache;      // the same matches merged into a match cache
    std::string player;
    std::vector<fs::path> cache_files;  // the files cached_matches_for reads, newest first
    std::int64_t cache_bytes = 0;
    std::vector<analysis::MatchDoc> downloaded;  // parsed generated files, for the merge
    std::int64_t downloaded_bytes = 0;
    analysis::ContentTables content;
    fs::path outsized_cache;  // 49 of the matches and one of about 8 MiB, far above the usual size
    std::int64_t outsized_bytes = 0;
};

Fixture g;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool run_gen_matches(const fs::path& out) {
    std::vector<std::string> args = {TSD_GEN_MATCHES,          "--out",  out.string(), "--count",
                                     std::to_string(kMatches), "--seed", "7"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The content lists as the program's tables: lower-cased ids (maps also by path) to names.
analysis::ContentTables tables_from(const fs::path& content_dir) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    analysis::ContentTables t;
    auto fill = [&](const char* file, std::map<std::string, std::string>& table, bool maps) {
        const json list = json::parse(read_file(content_dir / file), nullptr, false);
        if (!list.is_object() || !list["data"].is_array()) return;
        for (const auto& e : list["data"]) {
            const std::string name = e.value("displayName", "");
            if (e.contains("uuid")) table[lower(e["uuid"].get<std::string>())] = name;
            if (maps && e.contains("mapUrl")) table[lower(e["mapUrl"].get<std::string>())] = name;
        }
    };
    fill("agents.json", t.agents, false);
    fill("maps.json", t.maps, true);
    fill("weapons.json", t.weapons, false);
    return t;
}

// The same document with the members of every object in an order of their own that does not
// follow the names, but the same for every object with the same names, as a serialiser of typed
// records writes them: ordered by a hash of the name.
nlohmann::ordered_json reordered(nlohmann::ordered_json value) {
    if (value.is_array()) {
        for (auto& element : value) element = reordered(std::move(element));
    } else if (value.is_object()) {
        auto hash = [](const std::string& name) {
            std::uint64_t h = 1469598103934665603ULL;
            for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
            return h;
        };
        std::vector<std::tuple<std::uint64_t, std::string, nlohmann::ordered_json>> members;
        for (auto& [key, member] : value.items()) members.emplace_back(hash(key), key, reordered(std::move(member)));
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        value = nlohmann::ordered_json::object();
        for (auto& [h, key, member] : members) value[key] = std::move(member);
    }
    return value;
}

bool set_up(const fs::path& root) {
    g.root = root;
    g.generated = root / "generated";
    g.cache = root / "cache";
    if (!run_gen_matches(g.generated)) {
        std::fprintf(stderr, "analysis_bench: %s failed\n", TSD_GEN_MATCHES);
        return false;
    }
    g.player = json::parse(read_file(g.generated / "account.json")).at("puuid").get<std::string>();
    g.content = tables_from(g.generated / "content");

    // The generator writes members sorted by name; Riot's documents come in an order of their own,
    // which the merge has to sort.
    for (const auto& entry : fs::directory_iterator(g.generated / "matches")) {
        std::string text = reordered(nlohmann::ordered_json::parse(read_file(entry.path()))).dump();
        g.downloaded_bytes += static_cast<std::int64_t>(text.size());
        auto doc = analysis::MatchDoc::parse(std::move(text));
        if (!doc) return false;
        g.downloaded.push_back(std::move(*doc));
    }

    fs::create_directories(g.cache);
    analysis::MatchCache cache(g.cache);
    cache.merge_matches(g.downloaded, g.player, "Demo Player#EUW");
    const json index = cache.load_index();
    for (const auto& e : index["matches"]) {
        g.cache_files.push_back(*cache.match_file(e["id"].get<std::string>()));
        g.cache_bytes += static_cast<std::int64_t>(fs::file_size(g.cache_files.back()));
    }
    if (g.cache_files.size() != static_cast<std::size_t>(kMatches) || g.downloaded.size() != g.cache_files.size()) {
        std::fprintf(stderr, "analysis_bench: expected %d cached matches, found %zu\n", kMatches, g.cache_files.size());
        return false;
    }

    // One match grown to 8 MiB or more as cached, by repeating its rounds, beside 49 ordinary ones.
    json big = g.downloaded.front().to_json();
    big["matchInfo"]["matchId"] = "outsized-match";
    const json rounds = big["roundResults"];
    g.outsized_cache = root / "outsized-cache";
    const analysis::MatchCache outsized(g.outsized_cache);
    while (g.outsized_bytes < static_cast<std::int64_t>(kOutsizedBytes)) {
        big["roundResults"].insert(big["roundResults"].end(), rounds.begin(), rounds.end());
        fs::remove_all(g.outsized_cache);
        fs::create_directories(g.outsized_cache);
        std::vector<analysis::MatchDoc> mixed(g.downloaded.begin() + 1, g.downloaded.end());
        mixed.push_back(analysis::MatchDoc::from_json(big));
        outsized.merge_matches(mixed, g.player, "Demo Player#EUW");
        g.outsized_bytes = static_cast<std::int64_t>(fs::file_size(*outsized.match_file("outsized-match")));
    }
    return true;
}

// The process's resident memory now, from /proc/self/status; 0 when it cannot be read.
double rss_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void per_cache(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * g.cache_bytes);
    state.SetItemsProcessed(state.iterations() * kMatches);
}

// --- the analysis ----------------------------------------------------------------------------

// The report step of an analysis as the pipeline runs it: each of the player's cached matches
// read from disk and summarised in the reused document, then the report from the summaries.
json analyse(const analysis::MatchCache& cache, const std::function<void()>& each_match = {}) {
    std::vector<analysis::MatchSummary> summaries;
    cache.visit_cached_matches(g.player, kMatches, [&](analysis::View match) {
        if (auto s = analysis::report_summary(g.player, g.content, match)) summaries.push_back(std::move(*s));
        if (each_match) each_match();
    });
    return analysis::build_report(summaries, g.content);
}

void BM_CachedMatchesAndReport(benchmark::State& state) {
    const analysis::MatchCache cache(g.cache);
    for (auto _ : state) {
        json report = analyse(cache);
        benchmark::DoNotOptimize(report);
    }
    per_cache(state);
}
BENCHMARK(BM_CachedMatchesAndReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same analysis with one of the matches at 8 MiB or more. Its counters: the room the
// thread's reused parser and buffers hold at the peak (while a match is visited) and once the
// analysis is over, and the process's resident memory at the same two moments, from one more
// analysis after the timed ones; and the resident memory after an ordinary analysis, before any.
void BM_OutsizedMatchAndReport(benchmark::State& state) {
    benchmark::DoNotOptimize(analyse(analysis::MatchCache(g.cache)));
    state.counters["rss_usual_MB"] = rss_mb();
    const analysis::MatchCache cache(g.outsized_cache);
    for (auto _ : state) {
        json report = analyse(cache);
        benchmark::DoNotOptimize(report);
    }
    double held_peak = 0, rss_peak = 0;
    json report = analyse(cache, [&] {
        held_peak = std::max(held_peak, static_cast<double>(analysis::MatchDoc::thread_held_bytes()));
        rss_peak = std::max(rss_peak, rss_mb());
    });
    benchmark::DoNotOptimize(report);
    state.counters["held_peak_MB"] = held_peak / (1 << 20);
    state.counters["held_after_MB"] = static_cast<double>(analysis::MatchDoc::thread_held_bytes()) / (1 << 20);
    state.counters["rss_peak_MB"] = rss_peak;
    state.counters["rss_after_MB"] = rss_mb();
    state.counters["outsized_MB"] = static_cast<double>(g.outsized_bytes) / (1 << 20);
}
BENCHMARK(BM_OutsizedMatchAndReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the cached matches into documents of their own (for callers that keep them), and the
// report from such documents.
void BM_CachedMatchesFor(benchmark::State& state) {
    const analysis::MatchCache cache(g.cache);
    for (auto _ : state) {
        auto docs = cache.cached_matches_for(g.player, kMatches);
        benchmark::DoNotOptimize(docs);
    }
    per_cache(state);
}
BENCHMARK(BM_CachedMatchesFor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildReport(benchmark::State& state) {
    const auto docs = analysis::MatchCache(g.cache).cached_matches_for(g.player, kMatches);
    for (auto _ : state) {
        json report = analysis::build_report(g.player, docs, g.content);
        benchmark::DoNotOptimize(report);
    }
    per_cache(state);
}
BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the same files through the JSON libraries alone --------------------------------------------

// Reading the 50 files, nothing else: the floor of every line below.
void BM_ReadFiles(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& f : g.cache_files) {
            std::string text = read_file(f);
            benchmark::DoNotOptimize(text);
        }
    per_cache(state);
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// simdjson's DOM parse of each file. Arg 0: one parser reused (the library's best case);
// arg 1: a parser per file, all 50 documents alive at the end, as a list of parsed matches is.
void BM_SimdjsonParse(benchmark::State& state) {
    const bool keep = state.range(0) == 1;
    for (auto _ : state) {
        simdjson::dom::parser reused;
        std::vector<std::unique_ptr<simdjson::dom::parser>> kept;
        for (const auto& f : g.cache_files) {
            simdjson::padded_string text(read_file(f));
            simdjson::dom::parser* parser = &reused;
            if (keep) parser = kept.emplace_back(std::make_unique<simdjson::dom::parser>()).get();
            simdjson::dom::element root;
            if (parser->parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson parse failed");
            benchmark::DoNotOptimize(root);
        }
    }
    per_cache(state);
}
BENCHMARK(BM_SimdjsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& f : g.cache_files) {
            json doc = json::parse(read_file(f));
            benchmark::DoNotOptimize(doc);
        }
    per_cache(state);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the merge -------------------------------------------------------------------------------

// 50 downloaded documents into an empty cache folder: scrub, write each through a temporary
// file and a rename, then the index.
void BM_MergeMatches(benchmark::State& state) {
    const fs::path dir = g.root / "merge";
    const analysis::MatchCache cache(dir);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
        cache.merge_matches(g.downloaded, g.player, "Demo Player#EUW");
    }
    if (cache.load_index()["matches"].size() != static_cast<std::size_t>(kMatches))
        state.SkipWithError("the merge did not cache every match");
    state.SetBytesProcessed(state.iterations() * g.downloaded_bytes);
    state.SetItemsProcessed(state.iterations() * kMatches);
}
BENCHMARK(BM_MergeMatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge's writing alone: each downloaded document's compact text with sorted members (no
// member dropped), nothing saved.
void BM_StoredText(benchmark::State& state) {
    std::string text;
    for (auto _ : state)
        for (const auto& doc : g.downloaded) {
            doc.compact_text([](std::string_view) { return false; }, text);
            benchmark::DoNotOptimize(text);
        }
    state.SetBytesProcessed(state.iterations() * g.downloaded_bytes);
}
BENCHMARK(BM_StoredText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, and the ratios the targets are set in, from the runs of this one process:
// the analysis and the merge against simdjson's parse of the same files with one parser reused.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions only the median stands for a benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (median || !medians_.count(name)) {
                real_ms_[name] = run.GetAdjustedRealTime();
                cpu_ms_[name] = run.GetAdjustedCPUTime();
                if (median) medians_.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        const char* parse = "BM_SimdjsonParse/0";
        if (!real_ms_.count(parse)) return;
        std::printf("\nratios to %s (the same files, one parser reused), real time / CPU time:\n", parse);
        for (const auto& [label, name] :
             {std::pair{"analysis/parse", "BM_CachedMatchesAndReport"}, std::pair{"merge/parse", "BM_MergeMatches"}}) {
            if (!real_ms_.count(name)) continue;
            std::printf("  %-15s %6.2f / %6.2f\n", label, real_ms_.at(name) / real_ms_.at(parse),
                        cpu_ms_.at(name) / cpu_ms_.at(parse));
        }
    }

private:
    std::map<std::string, double> real_ms_, cpu_ms_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsd-analysis-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 1;
    const bool ready = set_up(tmpl);
    if (ready) {
        benchmark::AddCustomContext("matches", std::to_string(kMatches));
        benchmark::AddCustomContext("cache_kb", std::to_string(g.cache_bytes / 1024));
        benchmark::AddCustomContext("downloaded_kb", std::to_string(g.downloaded_bytes / 1024));
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_ratios();
    }
    benchmark::Shutdown();

    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return ready ? 0 : 1;
}
