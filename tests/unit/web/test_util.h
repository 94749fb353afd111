/*
 * Reads files byte for byte and hashes strings with SHA-256 in base64, for comparing assets with
 * their sources. A file that cannot be opened reads as an empty string.
 */
#pragma once
// Small helpers shared by the web tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <openssl/evp.h>

namespace web_test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sha256_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    // Room for the 44 base64 characters and the NUL that EVP_EncodeBlock adds; the resize drops
    // the rest.
    std::string out(64, '\0');
    out.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len))));
    return out;
}

}  // namespace web_test
