#pragma once
// The steps behind the repair buttons. Each writes one "repair:action" record; none stops the tool.
#include <string>

namespace mender {

// The download page as the texts name it (host and path) and as it opens (the whole address).
std::string download_page_label();
std::string download_page_url();

// Ends every process of the user whose executable is the main program or SnapKey, or that is
// named SnapKey.exe and was started from the main program's work copy of it, with their
// descendants (and what such a SnapKey started), but never the tool itself (it is the main
// program's child).
void kill_leftovers();
void repair_app(bool reset);
void relaunch_app();
void open_in_browser(const std::string& url, const std::string& action);

}  // namespace mender
