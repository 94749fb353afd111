/*
 * Prepares the process for tests that touch files, logs and TLS. One temporary root, made on first
 * use, holds the log, the certificates and each test's folders. IoEnvironment points the log and
 * the HTTP trust at it before the first test and removes it after the last. LogTail notes the
 * log's size when built and later reads only what lies beyond.
 */
#include "tests/unit/analysis_io/io_test_support.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/http_client.h"
#include "tests/fakes/fake_game_services.h"
#include "tests/fakes/fake_riot.h"

namespace iotest {

namespace {

// A function-local static, so the folder exists by first use whatever the order of static
// initialisation.
std::filesystem::path& root_dir() {
    static std::filesystem::path dir = fakes::make_temp_dir("tsd-io-tests");
    return dir;
}

std::filesystem::path log_file() { return root_dir() / "logs" / "app.log"; }

class IoEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::filesystem::create_directories(root_dir() / "logs");
        core::log_path.set(log_file());
        core::HttpTestRoutes routes;
        routes.extra_ca_file = pki().ca_file.string();
        core::set_http_test_routes(routes);
    }
    void TearDown() override {
        // The error_code form keeps a failed clean-up from throwing.
        std::error_code ec;
        std::filesystem::remove_all(root_dir(), ec);
    }
};

// Registers during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new IoEnvironment);

}  // namespace

const fakes::TestPki& pki() {
    static const fakes::TestPki made = [] {
        auto names = fakes::riot_cert_names("localhost", "localhost");
        for (const auto& n : fakes::riot_cert_names("api.localhost", "")) names.push_back(n);
        for (const auto& n : fakes::game_service_cert_names("localhost")) names.push_back(n);
        return fakes::make_test_pki(root_dir() / "pki", names);
    }();
    return made;
}

std::filesystem::path temp_dir(const std::string& name) {
    static int counter = 0;
    // The counter keeps equal names apart, as in matches-1 and matches-2.
    auto dir = root_dir() / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

LogTail::LogTail() {
    std::error_code ec;
    // A log that doesn't exist yet gives an error, and everything written later counts.
    start_ = std::filesystem::file_size(log_file(), ec);
    if (ec) start_ = 0;
}

std::string LogTail::raw() const {
    std::string all = read_text(log_file());
    // Also empty when the log has become shorter than it was.
    return start_ < all.size() ? all.substr(start_) : std::string();
}

std::vector<core::Json> LogTail::records(std::string_view step) const {
    std::vector<core::Json> out;
    std::istringstream lines(raw());
    std::string line;
    while (std::getline(lines, line)) {
        auto j = core::parse_json(line);
        // Lines that aren't JSON are passed over.
        if (!j) continue;
        if (step.empty() || (*j)["step"] == step) out.push_back(std::move(*j));
    }
    return out;
}

}  // namespace iotest
