/*
 * Builds the signed files, archives and manifests that the updater tests serve. Keys and
 * signatures come from the real minisign program, run through run_program(), so the code under
 * test meets genuine signature files. A failing tool or archive call throws, which stops the test
 * before it can go on with a broken fixture.
 */
#include "updater_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../core/test_support.h"
#include "app/updater/signature.h"

extern char** environ;

namespace updater_testing {

// The first argument must be the program's path, since posix_spawn does not search PATH. The
// strings are copied because argv needs writable pointers, and the copy has to live until the
// spawn.
int run_program(const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, so EINTR tries again; giving up there would leave the child
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by a signal has no exit code and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SigningKey::setting() const { return app::base64_encode(testing_support::read_file(public_file)); }

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
    if (run_program({TSD_MINISIGN, "-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()}) !=
        0)
        throw std::runtime_error("minisign -G failed");
    return key;
}

std::string sign(const SigningKey& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {TSD_MINISIGN, "-S",         "-s", key.secret_file.string(), "-m", file.string(),
                                     "-x",         sig.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
    return testing_support::read_file(sig);
}

std::string make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close(), so
        // `entries` must stay unchanged until then.
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    // The archive is written out by zip_close(), so the file can be read only after it.
    return testing_support::read_file(path);
}

std::string manifest_text(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{{"version", version}, {"url", url}, {"signature", signature}, {"notes", "fixes"}}.dump();
}

}  // namespace updater_testing
