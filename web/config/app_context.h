#pragma once
// The configuration compiled into the main program.
#include <string>
#include <vector>

#include "platform/shell.h"

namespace web {

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowDef> windows;  // main first, then overlay
    std::string csp;
};

// Builds the whole configuration; called once per process on the configuration thread.
AppContext build_app_context();

// The shell configuration for this context: windows, policy and asset lookup.
platform::ShellConfig shell_config(const AppContext& ctx);

}  // namespace web
