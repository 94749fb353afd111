#pragma once
// Signatures of update installers: the minisign format (Ed25519), checked with OpenSSL.
//
// A public key file is a comment line and the base64 of "Ed", an 8-byte key id and the 32-byte
// key; the build setting holds the base64 of that whole file. A signature file is a comment line,
// the base64 of the algorithm ("Ed": over the file itself; "ED": over its BLAKE2b-512), the key id
// and the 64-byte signature, a "trusted comment: " line, and the base64 of a second signature over
// the first one and the trusted comment. Both signatures must verify.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct KeyParse {
    std::optional<PublicKey> key;
    std::string error;
};
// The text of a public key file.
KeyParse parse_public_key_file(std::string_view text);
// The build setting: base64 of the public key file.
KeyParse parse_public_key_setting(std::string_view base64_text);

// The parts of a signature file's text.
struct SignatureFile {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over `signature` and `trusted_comment`
    bool operator==(const SignatureFile&) const = default;
};

struct SignatureParse {
    std::optional<SignatureFile> signature;
    std::string error;  // set when signature is empty
};
// Reads the text of a signature file; checks its form only, no key and no signature.
SignatureParse parse_signature_file(std::string_view text);

// Verifies `file` against the text of its signature file. Empty when it verifies, else why not.
// A legacy ("Ed") signature reads the whole file, so files above `max_bytes` are refused.
std::string verify_file_signature(const std::filesystem::path& file, std::string_view signature_text,
                                  const PublicKey& key, std::uintmax_t max_bytes);

// The value of the field `name` of a trusted comment: its fields are separated by tabs, each
// "name:value" (minisign writes "timestamp:<t>\tfile:<name>"; a release adds "version:<v>").
// Nullopt when no field has that name; the first one counts.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

// Strict standard base64 (padding required, no white space); nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace app
