/*
 * Decodes minisign keys and signatures and checks a downloaded file against them with OpenSSL. The
 * parsers split the text into lines, decode the base64 and copy fixed-size fields only after
 * checking the decoded length. verify_file_signature then compares the key ids, verifies the
 * signature over the file or its digest, and last verifies the second signature, which covers the
 * first one and the trusted comment. A trusted comment taken from parse_signature_file alone is
 * unproven, so callers must verify first and read its fields afterwards.
 */
#include "app/updater/signature.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace app {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lines without their "\n" or "\r\n"; a final line feed ends the last line rather than starting one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only one "\r" before the line feed is dropped; other white space stays and later makes
        // the base64 decoding fail.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool verify_ed25519(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    // Ed25519 hashes internally, so no digest is named. OpenSSL offers it only through the
    // one-shot call below, which is why the whole message has to be in memory.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The signature length is fixed, so `sig` must point to at least 64 bytes; both calls pass a
    // 64-byte array.
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The BLAKE2b-512 of a file, read in pieces; nullopt when it cannot be read.
std::optional<std::string> blake2b_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    // The last read usually comes up short and sets the fail state, yet its bytes still count.
    // gcount therefore decides what is hashed, and only bad() after the loop tells a read error
    // from the normal end.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount())) != 1)
            return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    std::string digest(64, '\0');
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1 || len != 64)
        return std::nullopt;
    return digest;
}

std::optional<std::string> read_file_capped(const std::filesystem::path& file, std::uintmax_t max_bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > max_bytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(size, '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    // A file that became shorter after its size was taken is refused instead of being passed on
    // with zero bytes at its end.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return data;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, at most two characters.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pad;
                // Padding still shifts, so the real digits land where a full group puts them.
                // "TQ==" has the digits 19 and 16, giving v = 0x4D0000, and with pad = 2 only the
                // first byte, "M", is written.
                v <<= 6;
                continue;
            }
            // No digit may follow padding within a group, so "TQ=A" is refused.
            if (pad > 0) return std::nullopt;
            const auto at = kAlphabet.find(c);
            if (at == std::string_view::npos) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(at);
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

std::string base64_encode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast to an unsigned byte comes first, because a plain char may be signed and a byte
        // of 0x80 or more would then spread its sign bit over the other digits. Missing bytes
        // count as zero: "M" alone gives the digits 19 and 16 and becomes "TQ==".
        std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<std::uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<std::uint8_t>(in[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < in.size() ? kAlphabet[v & 63] : '=');
    }
    return out;
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
    for (;;) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        // The colon must follow the name directly, so "version2:x" does not answer to "version".
        // The size test keeps the index in range, and "version:" yields an empty string rather
        // than nullopt. Further colons belong to the value.
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

KeyParse parse_public_key_file(std::string_view text) {
    KeyParse out;
    const auto lines = lines_of(text);
    // One final line feed is allowed, but an extra blank line makes a third entry and is refused.
    if (lines.size() != 2 || lines[0].rfind(kUntrusted, 0) != 0) {
        out.error = "the update public key is not a public key file";
        return out;
    }
    const auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The copies below have
    // no bounds check of their own and depend on this test.
    if (!raw || raw->size() != 42) {
        out.error = "the update public key is not valid base64 of a key";
        return out;
    }
    if (raw->compare(0, 2, "Ed") != 0) {
        out.error = "the update public key is not an Ed25519 key";
        return out;
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    out.key = key;
    return out;
}

KeyParse parse_public_key_setting(std::string_view base64_text) {
    if (base64_text.empty()) return {std::nullopt, "no update public key is configured"};
    const auto file = base64_decode(base64_text);
    if (!file) return {std::nullopt, "the update public key is not valid base64"};
    // The setting is encoded twice: the outer layer is removed above, and the key line inside the
    // file is decoded by this call.
    return parse_public_key_file(*file);
}

SignatureParse parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
        return {std::nullopt, "the signature is not a signature file"};
    const auto sig = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. As with the
    // key, this test is what keeps the copies below in range.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return {std::nullopt, "the signature is not valid base64 of a signature"};
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return {std::nullopt, "the signature uses an unknown algorithm"};
    SignatureFile out;
    out.prehashed = algorithm == "ED";
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = lines[2].substr(kTrusted.size());
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return {out, ""};
}

std::string verify_file_signature(const std::filesystem::path& file, std::string_view signature_text,
                                  const PublicKey& key, std::uintmax_t max_bytes) {
    const auto parsed = parse_signature_file(signature_text);
    if (!parsed.signature) return parsed.error;
    const SignatureFile& sig = *parsed.signature;
    // The id only allows a clearer message for a wrong key; the proof is the signature check
    // below.
    if (sig.key_id != key.key_id) return "the signature was made with another key";

    // The digest is built from 64 KiB pieces, so `max_bytes` matters only to the legacy form. For
    // a prehashed signature the message verified below is the 64 digest bytes, not the file.
    std::optional<std::string> message = sig.prehashed ? blake2b_file(file) : read_file_capped(file, max_bytes);
    if (!message) return "the downloaded update cannot be read";
    if (!verify_ed25519(key, sig.signature.data(), bytes(*message), message->size()))
        return "the signature does not match the downloaded update";

    // The trusted comment is signed together with the signature itself.
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    // The signed bytes are the 64 raw signature bytes followed directly by the comment without its
    // "trusted comment: " prefix. Adding a separator or the prefix would make valid signatures
    // fail.
    signed_comment.append(sig.trusted_comment);
    if (!verify_ed25519(key, sig.global_signature.data(), bytes(signed_comment), signed_comment.size()))
        return "the signature's trusted comment does not verify";
    return "";
}

}  // namespace app
