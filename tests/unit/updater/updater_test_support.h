#pragma once
// Signing with minisign and small update fixtures for the updater tests.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace updater_testing {

namespace fs = std::filesystem;

// Runs a program (no shell) with null standard streams; its exit code, or -1.
int run_program(const std::vector<std::string>& argv);

// A minisign key pair made in `dir` without a password.
struct SigningKey {
    fs::path public_file, secret_file;
    // The build setting's form: base64 of the public key file.
    std::string setting() const;
};
SigningKey make_signing_key(const fs::path& dir, const std::string& name);

// The trusted comment of a release of 0.2.5, as the release signing writes it.
inline const std::string kReleaseComment = "timestamp:1\tfile:update\tversion:0.2.5";

// The text of the signature file minisign makes for `file` (prehashed, or legacy).
std::string sign(const SigningKey& key, const fs::path& file, bool legacy = false,
                 const std::string& trusted_comment = kReleaseComment);

// A zip archive with the entries (name, bytes) in this order.
std::string make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// The manifest JSON text.
std::string manifest_text(const std::string& version, const std::string& url, const std::string& signature);

}  // namespace updater_testing
