#pragma once
// Shared set-up of the I/O tests: one test CA per process (trusted through the HTTP layer's
// extra CA file), the event log pointed at a private file, and readers for what tests write.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "tests/fakes/test_tls.h"

namespace iotest {

// Certificates for every fake of these tests; names the routing hosts under "localhost" and
// under "api.localhost" (the connect-to test), and the game-service hosts under "localhost".
const fakes::TestPki& pki();

// A new empty folder for one test.
std::filesystem::path temp_dir(const std::string& name);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, std::string_view text);

// The log records written after construction.
class LogTail {
public:
    LogTail();
    // Records of one step (all records for an empty step), parsed.
    std::vector<core::Json> records(std::string_view step = "") const;
    // The raw text written since construction.
    std::string raw() const;

private:
    std::uintmax_t start_ = 0;
};

}  // namespace iotest
