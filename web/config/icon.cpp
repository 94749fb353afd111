/*
 * Draws the default icon at compile time; callers share one constant array.
 */
#include "web/config/icon.h"

namespace web {

namespace {

constexpr IconPixels kIcon = [] {
    IconPixels px{};
    draw_icon(px.data(), kIconSize);
    return px;
}();

}  // namespace

const IconPixels& default_icon_rgba() { return kIcon; }

}  // namespace web
