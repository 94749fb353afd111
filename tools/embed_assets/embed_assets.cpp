// Build-time tool: turns the page folder into the generated asset tables of the main program.
//
//   tsd_embed_assets --root <dir> --folder renderer --folder overlay
//                    --out-cpp <file.cpp> --out-ui <dir> [--define NAME=VALUE]...
//
// Every file below the given folders becomes one asset keyed "/" + its relative path. "@NAME@"
// tokens are replaced by the defined build settings first, so the stored bytes, the copy in
// --out-ui and the script hashes all describe what the program serves. A page with an inline
// script or an inline event handler fails the build: the served policy allows neither.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path root;
    std::vector<std::string> folders;
    fs::path out_cpp;
    fs::path out_ui;
    std::map<std::string, std::string> defines;
};

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) fail("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--root") o.root = v;
        else if (a == "--folder") o.folders.push_back(v);
        else if (a == "--out-cpp") o.out_cpp = v;
        else if (a == "--out-ui") o.out_ui = v;
        else if (a == "--define") {
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) fail("--define needs NAME=VALUE: " + v);
            o.defines[v.substr(0, eq)] = v.substr(eq + 1);
        } else fail("unknown option " + a);
    }
    if (o.root.empty() || o.folders.empty() || o.out_cpp.empty() || o.out_ui.empty())
        fail("usage: tsd_embed_assets --root DIR --folder NAME... --out-cpp FILE --out-ui DIR [--define N=V]...");
    return o;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes only when the content differs, so unchanged outputs keep their time stamps.
void write_if_changed(const fs::path& p, const std::string& data) {
    std::error_code ec;
    if (fs::exists(p, ec) && read_file(p) == data) return;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(data.data(), static_cast<std::streamsize>(data.size()))) fail("cannot write " + p.string());
}

// Build settings end up inside script string literals and markup: allow only the characters of
// an address, so a setting can never close a literal or open a tag.
void check_setting(const std::string& name, const std::string& value) {
    static const std::regex safe(R"([A-Za-z0-9:/._~%+=&?#@!,;*-]*)");
    if (!std::regex_match(value, safe)) fail("build setting " + name + " has characters a page cannot carry");
}

std::string substitute(const std::string& key, const std::string& text, const Options& o) {
    static const std::regex token(R"(@(TSD_[A-Z0-9_]+)@)");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), token);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        auto def = o.defines.find(name);
        if (def == o.defines.end()) fail(key + ": no value for the build setting " + name);
        out.append(text, last, static_cast<std::size_t>(it->position()) - last);
        out += def->second;
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    out.append(text, last);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Scans the tags of a page: a <script> without src, or any on* attribute, is inline code.
void check_no_inline_code(const std::string& key, const std::string& html) {
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", i + 4);
            if (end == std::string::npos) return;
            i = end + 3;
            continue;
        }
        std::size_t end = html.find('>', i);
        if (end == std::string::npos) return;
        const std::string tag = lower(html.substr(i + 1, end - i - 1));
        std::size_t name_end = tag.find_first_of(" \t\r\n/");
        const std::string name = tag.substr(0, name_end);
        static const std::regex handler(R"([\s/]on[a-z]+\s*=)");
        if (std::regex_search(tag, handler)) fail(key + ": inline event handler in <" + name + ">");
        static const std::regex src(R"(\ssrc\s*=)");
        if (name == "script" && !std::regex_search(tag, src)) fail(key + ": inline script");
        if (tag.find("javascript:") != std::string::npos) fail(key + ": javascript: address in <" + name + ">");
        i = end + 1;
    }
}

std::string brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr)) fail("SHA-256 failed");
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return b64;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Asset {
    std::string key;
    std::string bytes;
};

std::vector<Asset> collect(const Options& o) {
    std::vector<Asset> assets;
    for (const std::string& folder : o.folders) {
        const fs::path dir = o.root / folder;
        if (!fs::is_directory(dir)) fail("no page folder " + dir.string());
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), o.root);
            bool hidden = false;
            for (const auto& part : rel) hidden = hidden || part.string().starts_with(".");
            if (hidden) continue;  // editor and system leftovers are no assets
            const std::string key = std::string("/").append(rel.generic_string());
            assets.push_back({key, substitute(key, read_file(e.path()), o)});
        }
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
    return assets;
}

std::string generate(const std::vector<Asset>& assets) {
    std::ostringstream cpp;
    cpp << "// Generated by tsd_embed_assets from the page folder at build time. Do not edit.\n"
           "#include \"web/config/assets.h\"\n\nnamespace web {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const std::string z = brotli(assets[i].bytes);
        cpp << "// " << assets[i].key << " (" << assets[i].bytes.size() << " bytes)\n";
        cpp << "constexpr std::uint8_t kAsset" << i << "[] = {";
        for (std::size_t j = 0; j < z.size(); ++j) {
            if (j % 20 == 0) cpp << "\n   ";
            char hex[8];
            std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(z[j]));
            cpp << hex;
        }
        cpp << "\n};\n\n";
    }
    cpp << "constexpr AssetEntry kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        cpp << "    {" << cpp_string(assets[i].key) << ", kAsset" << i << "},\n";
    cpp << "};\n\nconstexpr ScriptHash kScriptHashes[] = {\n";
    for (const Asset& a : assets)
        if (a.key.ends_with(".js"))
            cpp << "    {\"script\", " << cpp_string("'sha256-" + sha256_base64(a.bytes) + "'") << "},  // " << a.key
                << "\n";
    // The pages carry no inline script (checked above), so every page's list is empty.
    cpp << "};\n\nconstexpr PageInlineHashes kInlineHashes[] = {\n";
    for (const Asset& a : assets)
        if (a.key.ends_with(".html")) cpp << "    {" << cpp_string(a.key) << ", {}},\n";
    cpp << "};\n\n}  // namespace\n\n"
           "const EmbeddedAssets& embedded_assets() {\n"
           "    static const EmbeddedAssets tables{kAssets, kScriptHashes, kInlineHashes};\n"
           "    return tables;\n}\n\n}  // namespace web\n";
    return cpp.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse_args(argc, argv);
        for (const auto& [name, value] : o.defines) check_setting(name, value);
        const std::vector<Asset> assets = collect(o);
        if (assets.empty()) fail("no page files below " + o.root.string());
        for (const Asset& a : assets) {
            if (a.key.ends_with(".html")) check_no_inline_code(a.key, a.bytes);
            write_if_changed(o.out_ui / a.key.substr(1), a.bytes);
        }
        // A page file removed from the sources leaves no stale copy behind.
        std::vector<fs::path> stale;
        for (const auto& e : fs::recursive_directory_iterator(o.out_ui)) {
            if (!e.is_regular_file()) continue;
            const std::string key = "/" + fs::relative(e.path(), o.out_ui).generic_string();
            if (!std::any_of(assets.begin(), assets.end(), [&](const Asset& a) { return a.key == key; }))
                stale.push_back(e.path());
        }
        for (const fs::path& p : stale) fs::remove(p);
        // Always rewritten: the build tracks this output by its time stamp.
        const std::string cpp = generate(assets);
        std::ofstream out(o.out_cpp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(cpp.data(), static_cast<std::streamsize>(cpp.size())))
            fail("cannot write " + o.out_cpp.string());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tsd_embed_assets: " << e.what() << "\n";
        return 1;
    }
}
