#include "platform/shell.h"
namespace platform {
BuildResult shell_build(const ShellConfig&, const ShellHooks&, const std::vector<std::string>&) { return {false, "not built", false}; }
int shell_run() { return 1; }
bool url_allowed(std::string_view) { return false; }
bool open_url(std::string_view) { return false; }
std::string webview_version() { return {}; }
}
