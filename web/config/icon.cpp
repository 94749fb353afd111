#include "web/config/icon.h"

namespace web {

namespace {

// Drawn at compile time: a rounded dark square with the accent diamond (#ff4655) in its middle.
constexpr IconPixels draw_icon() {
    IconPixels px{};
    constexpr int n = kIconSize;
    constexpr int radius = 6;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            // Outside the rounded corners: transparent.
            int cx = x < radius ? radius - x : (x >= n - radius ? x - (n - 1 - radius) : 0);
            int cy = y < radius ? radius - y : (y >= n - radius ? y - (n - 1 - radius) : 0);
            if (cx * cx + cy * cy > radius * radius) continue;
            // Diamond: |dx| + |dy| within 11 of the centre (15.5, 15.5), in doubled units.
            int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;
            bool mark = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) <= 22;
            p[0] = mark ? 0xff : 0x0f;
            p[1] = mark ? 0x46 : 0x10;
            p[2] = mark ? 0x55 : 0x14;
            p[3] = 0xff;
        }
    }
    return px;
}

constexpr IconPixels kIcon = draw_icon();

}  // namespace

const IconPixels& default_icon_rgba() { return kIcon; }

}  // namespace web
