#pragma once
// The brand mark, a red diamond on the page background: the default window icon (32 x 32 RGBA)
// and, drawn at other sizes by tools/gen_icons, the icon set the installation puts in the desktop's
// icon theme.
#include <array>
#include <cstddef>
#include <cstdint>

namespace web {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_icon_rgba();

// Draws the mark into `px`: n x n RGBA pixels, row by row. A rounded dark square with the accent
// diamond (#ff4655) in its middle; the measures are those of the 32-pixel icon, scaled.
constexpr void draw_icon(std::uint8_t* px, int n) {
    const int radius = 6 * n / 32;
    const int reach = 22 * n / 32;  // the diamond's |dx| + |dy|, in doubled units
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            p[0] = p[1] = p[2] = p[3] = 0;
            // Outside the rounded corners: transparent.
            int cx = x < radius ? radius - x : (x >= n - radius ? x - (n - 1 - radius) : 0);
            int cy = y < radius ? radius - y : (y >= n - radius ? y - (n - 1 - radius) : 0);
            if (cx * cx + cy * cy > radius * radius) continue;
            int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;
            bool mark = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) <= reach;
            p[0] = mark ? 0xff : 0x0f;
            p[1] = mark ? 0x46 : 0x10;
            p[2] = mark ? 0x55 : 0x14;
            p[3] = 0xff;
        }
    }
}

}  // namespace web
