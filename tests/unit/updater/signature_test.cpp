/*
 * Checks the updater's reading of public keys and its verification of downloads against signatures
 * made with freshly generated keys. A signature passes through parsing, the key id, the file's
 * content and the trusted comment, and the tests break one of these at a time to see the matching
 * error. Both signature forms are covered: the prehashed one and the legacy one, which has a size
 * cap.
 */
#include <gtest/gtest.h>

#include "../core/test_support.h"
#include "app/updater/signature.h"
#include "updater_test_support.h"

using namespace app;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using updater_testing::sign;
using updater_testing::SigningKey;

namespace {

// The two keys are made once for the whole suite and shared through static members. The tests also
// share the folder, so they use different file names in it. `other` is a valid key that the
// verifier is not told about.
class Signatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        key = new SigningKey(updater_testing::make_signing_key(dir->path(), "release"));
        other = new SigningKey(updater_testing::make_signing_key(dir->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        delete dir;
    }
    // Takes for granted that the setting parses. A broken key shows up as a readable failure only
    // in the test of the key setting, which checks before it dereferences.
    static PublicKey public_key() { return *parse_public_key_setting(key->setting()).key; }

    static TempDir* dir;
    static SigningKey* key;
    static SigningKey* other;
};
TempDir* Signatures::dir = nullptr;
SigningKey* Signatures::key = nullptr;
SigningKey* Signatures::other = nullptr;

// A newline at the end adds no empty last line: "a\nb\n" gives a and b. Empty lines in the middle
// are kept, so the indexes match the file's line positions.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // Without a further newline the length becomes a huge number, which substr cuts down to
        // the rest of the text.
        out.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Puts a newline after the last line too, so text that did not end with one comes back longer.
std::string joined(const std::vector<std::string>& l) {
    std::string out;
    for (const auto& s : l) out += s + "\n";
    return out;
}

}  // namespace

TEST_F(Signatures, TheKeySettingIsBase64OfTheKeyFile) {
    const auto parsed = parse_public_key_setting(key->setting());
    ASSERT_TRUE(parsed.key) << parsed.error;
    // The key line names the same id as the comment line, which minisign writes in hex without
    // leading zeros, most significant first.
    const std::string comment = lines(read_file(key->public_file))[0];
    std::uint64_t id = 0;
    // The id's bytes are stored least significant first, so the loop starts at byte 7: 01 followed
    // by seven zeros gives 1.
    for (int i = 7; i >= 0; --i) id = (id << 8) | parsed.key->key_id[i];
    EXPECT_EQ(std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16), id) << comment;

    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR"})
        EXPECT_FALSE(parse_public_key_setting(bad).key) << bad;
    auto file_lines = lines(read_file(key->public_file));
    // The first base64 letter carries the top six bits of the first byte. Changing it spoils the
    // tag, while the text stays valid base64 and the key's bytes stay the same.
    file_lines[1][0] = 'X';  // the tag is no longer "Ed"
    EXPECT_FALSE(parse_public_key_file(joined(file_lines)).key);
}

TEST_F(Signatures, PrehashedAndLegacySignaturesOfMinisignVerify) {
    const fs::path file = dir->path() / "setup.bin";
    write_file(file, "#!/bin/sh\necho installed\n" + std::string(70000, 'p'));
    for (bool legacy : {false, true}) {
        const std::string sig = sign(*key, file, legacy);
        // The tag's two bytes decide the second base64 letter: "Ed" encodes to RW and "ED" to RU.
        // This proves that the helper really produced both forms.
        EXPECT_EQ(lines(sig)[1].substr(0, 2), legacy ? "RW" : "RU") << "tag Ed or ED";
        EXPECT_EQ(verify_file_signature(file, sig, public_key(), 1 << 20), "") << (legacy ? "legacy" : "prehashed");
        const auto parsed = parse_signature_file(sig);
        ASSERT_TRUE(parsed.signature) << parsed.error;
        EXPECT_EQ(parsed.signature->prehashed, !legacy);
        EXPECT_EQ(parsed.signature->key_id, public_key().key_id);
        EXPECT_EQ(parsed.signature->trusted_comment, updater_testing::kReleaseComment) << "tabs kept";
    }
}

TEST_F(Signatures, EveryTamperingIsRefused) {
    const fs::path file = dir->path() / "tamper.bin";
    const std::string content = "#!/bin/sh\necho installed\n";
    write_file(file, content);
    // All three signatures are made while the file still holds the original content, because the
    // loop below overwrites it.
    const std::string good = sign(*key, file);
    const std::string legacy = sign(*key, file, true);
    const std::string others = sign(*other, file);

    // Works on a copy. Index 1 is the signature, 2 the trusted comment and 3 the global signature,
    // and the index must exist in the given text.
    auto with_line = [&](const std::string& sig, std::size_t i, const std::string& line) {
        auto l = lines(sig);
        l[i] = line;
        return joined(l);
    };
    // Swaps the two tag bytes and leaves the key id and signature behind them as they were, so the
    // tag is the sole difference.
    auto retagged = [&](const std::string& sig, const std::string& tag) {
        auto raw = *base64_decode(lines(sig)[1]);
        raw.replace(0, 2, tag);
        return with_line(sig, 1, base64_encode(raw));
    };
    const std::string altered_comment = with_line(good, 2, "trusted comment: timestamp:1\tfile:update\tversion:9.9.9");
    struct Case {
        const char* name;
        std::string content;
        std::string sig;
        const char* error;
    };
    // The expected text shows which check refused the file. The altered comment comes with
    // unchanged content and a good file signature, so only the global signature can reveal it.
    // "AAAA" is well-formed base64 but decodes to 3 bytes, too short for a signature, and is
    // reported as a base64 error too.
    const std::vector<Case> cases = {
        {"a changed byte", "#!/bin/sh\necho installeD\n", good, "does not match"},
        {"a changed byte, legacy", "#!/bin/sh\necho installeD\n", legacy, "does not match"},
        {"another key's signature", content, others, "another key"},
        {"an altered trusted comment", content, altered_comment, "trusted comment"},
        {"broken base64", content, with_line(good, 1, "RUR!" + lines(good)[1].substr(4)), "base64"},
        {"broken global signature", content, with_line(good, 3, "AAAA"), "base64"},
        {"an unknown algorithm tag", content, retagged(good, "EX"), "unknown algorithm"},
        {"a legacy tag on a prehashed signature", content, retagged(good, "Ed"), "does not match"},
        {"no signature file", content, "", "not a signature file"},
        {"lines missing", content, joined({lines(good)[0], lines(good)[1]}), "not a signature file"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, since the one before may have left changed content behind.
        write_file(file, c.content);
        const std::string error = verify_file_signature(file, c.sig, public_key(), 1 << 20);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": '" << error << "'";
    }
}

TEST_F(Signatures, ALegacySignatureOfAFileAboveTheCapIsRefused) {
    const fs::path file = dir->path() / "big.bin";
    write_file(file, std::string(5000, 'b'));
    // 5000 bytes against a cap of 4000. A legacy signature covers the file itself, which has to be
    // held whole, while a prehashed one covers a digest. That is why the same file and cap pass on
    // the next check.
    EXPECT_NE(verify_file_signature(file, sign(*key, file, true), public_key(), 4000), "");
    EXPECT_EQ(verify_file_signature(file, sign(*key, file, false), public_key(), 4000), "")
        << "prehashed reads in pieces";
}
