// A minisign signature file's text, read alone and then checked against a small signed file and
// the public key of the key pair the seeds were made with (TSD_FUZZ_SIGNING_DIR, see fuzz_seeds).
// Only a signature file that says exactly what minisign signed may verify; the version field of
// its trusted comment is read whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/signature.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_signature: %s cannot be read (build fuzz_corpora)\n", p.c_str());
        std::abort();
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Signed {
    fs::path file;
    app::PublicKey key;
    std::vector<app::SignatureFile> genuine;  // what minisign wrote for `file`
};

const Signed& signed_file() {
    static const Signed s = [] {
        const fs::path dir = TSD_FUZZ_SIGNING_DIR;
        Signed out;
        out.file = dir / "setup.sh";
        const auto key = app::parse_public_key_file(read(dir / "update.pub"));
        if (!key.key) std::abort();
        out.key = *key.key;
        for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
            const auto parsed = app::parse_signature_file(read(dir / name));
            if (!parsed.signature || !app::verify_file_signature(out.file, read(dir / name), out.key, 1 << 20).empty())
                std::abort();
            out.genuine.push_back(*parsed.signature);
        }
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Signed& s = signed_file();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = app::parse_signature_file(text);
    if (parsed.signature.has_value() == !parsed.error.empty()) std::abort();
    const std::string error = app::verify_file_signature(s.file, text, s.key, 1 << 20);
    if (!parsed.signature && error != parsed.error) std::abort();
    // The signed version is a whole field of the trusted comment.
    if (parsed.signature) {
        const std::string& comment = parsed.signature->trusted_comment;
        if (const auto v = app::trusted_comment_field(comment, "version")) {
            const std::string tabbed = "\t" + comment + "\t";
            if (tabbed.find("\tversion:" + *v + "\t") == std::string::npos || v->find('\t') != std::string::npos)
                std::abort();
        }
    }
    if (error.empty()) {
        bool genuine = false;
        for (const auto& g : s.genuine) genuine = genuine || *parsed.signature == g;
        if (!genuine) std::abort();
    }
    return 0;
}
