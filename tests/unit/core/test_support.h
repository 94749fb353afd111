#pragma once
// Helpers of the base-layer tests: temporary folders, whole-file reads and writes, the records the
// process log gained during a test, and child runs of this test program.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "platform/secrets.h"

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

// `s` written `n` times.
std::string repeat(const std::string& s, int n);

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// Lines of a file without their line feeds.
std::vector<std::string> read_lines(const fs::path& path);

// The process log goes to one temporary file for the whole test process (the cell is set once);
// a tap sees only the records written after it was made.
class LogTap {
public:
    LogTap();
    std::vector<core::Json> records() const;
    // Records with this tag.
    std::vector<core::Json> records(const std::string& step) const;

private:
    std::uintmax_t start_;
};

// Runs this test program with the arguments (a child mode of test_main.cpp) and waits for it.
// Returns the exit code, or -1 when it did not exit normally.
int run_self(const std::vector<std::string>& args);
// Starts it without waiting; wait_child then gives the exit code as above.
int start_self(const std::vector<std::string>& args);
int wait_child(int pid);
// Whether the process has ended: gone, or a zombie that its parent has not reaped yet.
bool process_ended(int pid);

// An in-memory credential store; failures can be switched on per operation.
class FakeSecrets : public platform::SecretBackend {
public:
    using Key = std::pair<std::string, std::string>;  // service, user
    std::map<Key, std::string> entries;
    bool fail_read = false, fail_write = false, fail_erase = false;
    int reads = 0, writes = 0, erases = 0;

    std::optional<std::string> read(std::string_view service, std::string_view user) override;
    bool write(std::string_view service, std::string_view user, std::string_view secret) override;
    bool erase(std::string_view service, std::string_view user) override;
};

// Installs a FakeSecrets as the process's backend for the scope.
class ScopedFakeSecrets {
public:
    ScopedFakeSecrets() { platform::set_secret_backend(&fake); }
    ~ScopedFakeSecrets() { platform::set_secret_backend(nullptr); }
    FakeSecrets fake;
};

}  // namespace testing_support
