#pragma once
// Facts about the system the program runs on.
#include <string>

namespace platform {

// A short OS version text for logs, for example "Debian GNU/Linux 12 (bookworm)"; "linux" when
// nothing better is known.
std::string os_version_text();

}  // namespace platform
