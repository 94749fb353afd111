#pragma once
// The default window icon: the brand mark, a red diamond on the page background, 32 x 32 RGBA.
#include <array>
#include <cstdint>

namespace web {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_icon_rgba();

}  // namespace web
