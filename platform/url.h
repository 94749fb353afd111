#pragma once
// Opening an address in the user's default browser (or mail or phone program), never through a shell.
#include <string_view>

namespace platform {

// Opens an http, https, mailto or tel address with the desktop's default handler; false for
// anything else or when no handler starts.
bool open_url(std::string_view url);
bool url_allowed(std::string_view url);

}  // namespace platform
