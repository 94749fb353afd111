#include "web/config/app_context.h"

namespace web {

namespace {
platform::WindowDef main_window() {
    platform::WindowDef w;
    w.label = "main";
    w.page = "renderer/index";
    w.title = "Tovrik Sightdeck";
    w.width = 1180;
    w.height = 820;
    w.min_width = 940;
    w.min_height = 680;
    w.background = platform::Colour{15, 16, 20, 255};
    return w;
}

platform::WindowDef overlay_window() {
    platform::WindowDef w;
    w.label = "overlay";
    w.page = "overlay/overlay";
    w.width = 320;
    w.height = 580;
    w.background = std::nullopt;
    w.resizable = false;
    w.focus = false;
    w.transparent = true;
    w.visible = false;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

const char* kPlaceholderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tovrik Sightdeck</title></head>"
    "<body style=\"background:#0f1014;color:#e8e8ea;font-family:sans-serif\"><p>Tovrik Sightdeck</p>"
    "</body></html>";
}  // namespace

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = "Tovrik Sightdeck";
    ctx.version = "0.2.4";
    ctx.identifier = "net.tovrik.sightdeck";
    ctx.windows = {main_window(), overlay_window()};
    ctx.csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    return ctx;
}

platform::ShellConfig shell_config(const AppContext& ctx) {
    platform::ShellConfig cfg;
    cfg.identifier = ctx.identifier;
    cfg.windows = ctx.windows;
    cfg.page_csp = ctx.csp;
    cfg.load_asset = [](std::string_view key) -> std::optional<platform::ServedAsset> {
        if (key == "/renderer/index" || key == "/overlay/overlay")
            return platform::ServedAsset{"text/html", kPlaceholderPage};
        return std::nullopt;
    };
    return cfg;
}

}  // namespace web
