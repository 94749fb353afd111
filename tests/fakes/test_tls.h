#pragma once
// A throw-away certificate authority and server certificate, made fresh for each test run so no
// key material is ever committed. EC P-256 keys, valid from an hour ago for two days.
#include <filesystem>
#include <string>
#include <vector>

namespace fakes {

struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_file;    // PEM certificate of the CA: what clients trust
    std::filesystem::path cert_file;  // PEM server certificate, signed by the CA
    std::filesystem::path key_file;   // PEM private key of the server certificate (mode 0600)
};

// Writes ca.pem, server.pem and server.key into `dir` (created when missing). The CA is named
// after the folder ("Sightdeck Test CA <folder name>"), so CAs of different folders can share a
// bundle. The server
// certificate names every entry of `dns_names` plus localhost, 127.0.0.1 and ::1.
// Throws std::runtime_error when OpenSSL fails.
TestPki make_test_pki(const std::filesystem::path& dir, const std::vector<std::string>& dns_names);

// A self-signed certificate for 127.0.0.1 and its key in `dir` (ca_file is the certificate
// itself): what a local service of a desktop program presents, which no client trusts.
TestPki make_self_signed_pki(const std::filesystem::path& dir);

// A new private folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace fakes
