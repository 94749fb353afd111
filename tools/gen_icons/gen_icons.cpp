// gen_icons <folder>: writes the program's icon set, drawn from the brand mark of the window icon:
// 32x32.png, 128x128.png, 128x128@2x.png (256 pixels), icon.icns and icon.ico (both holding the
// PNG images).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "web/config/icon.h"

namespace {

using Bytes = std::string;

// Most significant byte first, as PNG and the Apple icon format store numbers: 32 becomes 00 00 00
// 20.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
// Writes the low 16 bits only; higher bits of v are dropped.
void put_le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Little-endian, so the low half goes first.
void put_le32(Bytes& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. type must have at least four characters.
void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const Bytes typed = std::string(type, 4) + data;
    out += typed;
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Returns an empty string when compression fails; main() checks for that before writing any file.
Bytes png(int n) {
    // The cast comes first so that the whole product is computed as size_t.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4);
    web::draw_icon(px.data(), n);
    Bytes raw;
    // PNG wants a filter byte before each row. For n = 32 a row takes 1 + 128 bytes, 4128 for the
    // image.
    for (int y = 0; y < n; ++y) {
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(&px[static_cast<std::size_t>(y) * n * 4]),
                   static_cast<std::size_t>(n) * 4);
    }
    // compressBound() gives the worst case for the buffer; compress2() then replaces packed_len
    // with the real size, which the resize below applies.
    uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        return {};
    packed.resize(packed_len);
    Bytes out = "\x89PNG\r\n\x1a\n";
    Bytes header;
    put_be32(header, static_cast<std::uint32_t>(n));
    put_be32(header, static_cast<std::uint32_t>(n));
    // The explicit length is needed because the text contains NUL bytes, at which a plain
    // conversion would stop.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// A Windows icon file whose images are PNG files (sizes of 256 are written as 0).
Bytes ico(const std::vector<std::pair<int, Bytes>>& images) {
    Bytes out;
    put_le16(out, 0);
    // Type 1 marks an icon, as opposed to a cursor.
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint32_t>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: at 54 for three
    // images.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& [n, data] : images) {
        out.push_back(static_cast<char>(n >= 256 ? 0 : n));
        out.push_back(static_cast<char>(n >= 256 ? 0 : n));
        out.push_back('\0');
        out.push_back('\0');
        // Colour planes, then bits per pixel.
        put_le16(out, 1);
        put_le16(out, 32);
        put_le32(out, static_cast<std::uint32_t>(data.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(data.size());
    }
    // Must follow the order of the entries, since their offsets were summed up in that order.
    for (const auto& image : images) out += image.second;
    return out;
}

// An Apple icon set with PNG entries: ic07 (128), ic08 (256), ic13 (128 at double resolution).
Bytes icns(const Bytes& png128, const Bytes& png256) {
    Bytes body;
    for (const auto& [type, data] :
         {std::pair<const char*, const Bytes*>{"ic07", &png128}, {"ic08", &png256}, {"ic13", &png256}}) {
        body += std::string(type, 4);
        // An entry's length includes its own eight bytes of type and length; the same holds for
        // the whole file below.
        put_be32(body, static_cast<std::uint32_t>(data->size() + 8));
        body += *data;
    }
    Bytes out = "icns";
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    return out + body;
}

// A failed open leaves the stream in a failed state, so the write does nothing and the result is
// false.
bool write(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_icons <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes p32 = png(32), p128 = png(128), p256 = png(256);
    if (p32.empty() || p128.empty() || p256.empty()) return 1;
    // Stops at the first failure; files written before it stay in the folder.
    const bool ok = write(dir + "/32x32.png", p32) && write(dir + "/128x128.png", p128) &&
                    write(dir + "/128x128@2x.png", p256) && write(dir + "/icon.icns", icns(p128, p256)) &&
                    write(dir + "/icon.ico", ico({{32, p32}, {128, p128}, {256, p256}}));
    return ok ? 0 : 1;
}
